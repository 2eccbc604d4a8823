// The user's working folder, made and filled the same way on every platform; where the user's data and the
// program's own files are is asked of the platform's file (user_folder_posix.cpp, user_folder_win32.cpp).
#include "settings/user_folder.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kFolderName[] = "dspcal";
constexpr char kCatalogue[] = "ru/dspcal.mo";
constexpr char kLogo[] = "logo.bmp";

// UTF-8 in and out, so that a user name in Cyrillic survives on Windows, where a narrow path is in the
// system's code page.
fs::path FromUtf8(const std::string& text)
{
    return fs::u8path(text);
}

std::string Failure(std::string* reason, const std::string& text)
{
    if (reason != nullptr)
        *reason = text;
    return std::string();
}

// Reads only regular files: a stream over a folder throws on its first read.
bool SameContents(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (!fs::is_regular_file(a, ec) || !fs::is_regular_file(b, ec))
        return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    if (!first || !second)
        return false;
    const std::string one((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    const std::string two((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
    return !first.bad() && !second.bad() && one == two;
}

// Copies from over to, which is never seen half written: the copy is made beside it under a name of its
// own (another start may be doing the same) and then renamed over it.
bool ReplaceWhole(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    std::random_device random;
    fs::path fresh = to;
    fresh += ".new" + std::to_string(random());
    if (!fs::copy_file(from, fresh, fs::copy_options::overwrite_existing, ec))
        return false;
    fs::rename(fresh, to, ec);
    if (ec) {
        // Where the system will not rename over an existing file.
        std::error_code ignored;
        fs::remove(to, ignored);
        ec.clear();
        fs::rename(fresh, to, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return false;
    }
    return true;
}

}  // namespace

std::string PrepareUserFolder(const std::string& home, const std::string& programData, std::string* reason)
{
    if (home.empty())
        return Failure(reason, "no folder for the user's data");
    const fs::path folder = FromUtf8(home) / kFolderName;
    const std::string shown = folder.u8string();
    std::error_code ec;
    fs::create_directories(folder / "ru", ec);
    if (ec || !fs::is_directory(folder / "ru", ec))
        return Failure(reason, "cannot make the working folder " + shown + ": " +
                                   (ec ? ec.message() : std::string("a file stands in its place")));

    const fs::path data = FromUtf8(programData);
    const fs::path shippedCatalogue = data / FromUtf8(kCatalogue);
    const fs::path catalogue = folder / FromUtf8(kCatalogue);
    if (fs::is_regular_file(shippedCatalogue, ec) && !SameContents(shippedCatalogue, catalogue) &&
        !ReplaceWhole(shippedCatalogue, catalogue, ec))
        return Failure(reason, "cannot copy the catalogue into " + shown + ": " + ec.message());

    const fs::path shippedLogo = data / kLogo;
    const fs::path logo = folder / kLogo;
    if (fs::is_regular_file(shippedLogo, ec) && !fs::exists(logo, ec) && !ec &&
        !fs::copy_file(shippedLogo, logo, ec))
        return Failure(reason, "cannot copy the logo into " + shown + ": " + ec.message());
    return shown;
}

std::string EnterUserFolder(std::string* reason)
{
    const std::string home = UserDataHome(reason);
    if (home.empty())
        return std::string();
    const std::string folder = PrepareUserFolder(home, ProgramDataFolder(), reason);
    if (folder.empty())
        return std::string();
    std::error_code ec;
    fs::current_path(FromUtf8(folder), ec);
    if (ec)
        return Failure(reason, "cannot work in " + folder + ": " + ec.message());
    return folder;
}

std::string EnterFolder(const std::string& folder, std::string* reason)
{
    if (folder.empty())
        return Failure(reason, "no folder named");
    const fs::path path = FromUtf8(folder);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return Failure(reason, "the folder " + folder + " does not exist");
    if (ec)
        return Failure(reason, "cannot reach " + folder + ": " + ec.message());
    if (!fs::is_directory(status))
        return Failure(reason, folder + " is not a folder");
    const fs::path before = fs::current_path(ec);
    fs::current_path(path, ec);
    if (ec)
        return Failure(reason, "cannot work in " + folder + ": " + ec.message());

    // Tried in the folder itself, now the working directory, so that the short name needs no conversion; a
    // name of its own, since another run may be trying the same.
    std::random_device random;
    const std::string probe = ".dspcal-write-check-" + std::to_string(random());
    errno = 0;
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    int error = errno;
    bool written = file != nullptr;
    if (file != nullptr) {
        errno = 0;
        written = std::fclose(file) == 0;
        error = errno;
        std::remove(probe.c_str());
    }
    if (!written) {
        std::error_code ignored;
        if (!before.empty())
            fs::current_path(before, ignored);
        return Failure(reason, "cannot write in " + folder + ": " +
                                   (error != 0 ? std::generic_category().message(error) : std::string("refused")));
    }
    return folder;
}
