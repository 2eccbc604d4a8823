// Little-endian fields and the output file of the build-time picture tools (make_icon, make_logo).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

inline void Put16(std::vector<uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFFu);
    Put16(out, v >> 16);
}

// A tool's one argument, the file to write; any other command line ends the tool with the usage line on
// stderr and exit status 2.
inline const char* OutputArgument(int argc, char** argv, const char* usage)
{
    if (argc != 2) {
        std::fprintf(stderr, "%s\n", usage);
        std::exit(2);
    }
    return argv[1];
}

// Writes the whole file, or reports why on stderr and leaves no part of it behind, so that a failed
// build step never leaves a truncated picture that the next build takes for finished. 0 or exit status 1.
inline int WriteBinaryFile(const char* path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::perror(path);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::perror(path);
        std::remove(path);
        return 1;
    }
    return 0;
}
