// The page handed to the program Windows opens .html files with (or the one DSPCAL_BROWSER names), by
// ShellExecuteW, which returns once it is started.
#include "app/open_browser.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <vector>

namespace {

std::wstring Wide(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    return std::wstring(wide.data());
}

}  // namespace

bool OpenInBrowser(const std::string& path, std::string* reason)
{
    const std::wstring page = Wide(path);
    const wchar_t* named = _wgetenv(L"DSPCAL_BROWSER");
    HINSTANCE started;
    if (named != nullptr && *named != L'\0') {
        const std::wstring quoted = L"\"" + page + L"\"";
        started = ShellExecuteW(nullptr, L"open", named, quoted.c_str(), nullptr, SW_SHOWNORMAL);
    } else {
        started = ShellExecuteW(nullptr, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    // ShellExecuteW's result is greater than 32 when the program started.
    if (reinterpret_cast<intptr_t>(started) > 32)
        return true;
    *reason = "the browser could not be started (" + std::to_string(reinterpret_cast<intptr_t>(started)) + ")";
    return false;
}
