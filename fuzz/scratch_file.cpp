// Scratch files for the fuzz targets: one private directory per process, so parallel runs never collide.
#include "fuzz/scratch_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace {

std::string directory;

void RemoveDirectory()
{
    if (directory.empty())
        return;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((directory + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(directory.c_str());
}

}  // namespace

const std::string& ScratchDirectory()
{
    if (directory.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/dspcal-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        directory = pattern;
        std::atexit(RemoveDirectory);
    }
    return directory;
}

std::string WriteScratchFile(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = ScratchDirectory() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A scratch file that cannot be written would make every later verdict meaningless.
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

bool ReadWholeFile(const std::string& path, std::string& out)
{
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0)
        out.append(block, got);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}
