// Where the user's data and the program's own files are, on Windows: the user's local application data
// folder (%LOCALAPPDATA%, not roamed: port.out grows), and the folder the executable was installed in.
#include "settings/user_folder.h"

#include <windows.h>

#include <shlobj.h>

#include <vector>

namespace {

std::string Utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

}  // namespace

std::string UserDataHome(std::string* reason)
{
    wchar_t path[MAX_PATH] = {};
    const HRESULT result = SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path);
    if (FAILED(result) || path[0] == L'\0') {
        if (reason != nullptr)
            *reason = "Windows gives no local application data folder for this user";
        return std::string();
    }
    return Utf8(path);
}

std::string ProgramDataFolder()
{
    // Long paths need a larger buffer than MAX_PATH; the name is cut short (and the size returned) when
    // the buffer is too small.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return ".";
        if (length < path.size())
            break;
        if (path.size() >= 32768)
            return ".";
        path.resize(path.size() * 2);
    }
    std::wstring folder(path.data());
    const size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return ".";
    folder.resize(slash);
    return Utf8(folder.c_str());
}

std::string Utf8FromCommandLine(const std::string& text)
{
    // The C library hands main() its arguments in the ANSI code page.
    if (text.empty())
        return text;
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1)
        return text;
    std::vector<wchar_t> wide(static_cast<size_t>(size));
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
    return Utf8(wide.data());
}
