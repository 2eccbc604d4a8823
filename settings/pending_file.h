// A file written under a temporary name beside its place (the name and ".tmp") and put there only once it is
// whole on the disk: a crash, a full disk, an interruption or a failed read leaves whatever was at the place
// before. The backup and the calibration report are written this way.
#pragma once

#include <cstdio>
#include <string>

#include "settings/stdio_file.h"

class PendingFile {
public:
    explicit PendingFile(const std::string& target);
    // Removes the temporary file unless it was put in place.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Makes the temporary file (taking over one an earlier, killed run left) and has an ending signal remove
    // it. false, with the reason.
    bool Create(std::string* reason);
    // Appends text to the temporary file. false, with the reason.
    bool Write(const std::string& text, std::string* reason);
    // Puts what was written on the disk, then in place of the target, and the new entry on the disk.
    bool Place(std::string* reason);
    // Write, then Place.
    bool Place(const std::string& text, std::string* reason) { return Write(text, reason) && Place(reason); }

    const std::string& Temporary() const { return temporary_; }

private:
    std::string target_;
    std::string temporary_;
    StdioFile file_;
    bool created_ = false;
    bool placed_ = false;
};
