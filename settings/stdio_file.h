// Owning handle for a C stdio stream: closes it on every path out of a scope.
#pragma once
#include <cstdio>
#include <memory>

struct StdioFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;
