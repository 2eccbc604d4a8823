// Putting a file in place of another in one step, so that whoever reads the name finds the old file or the
// new one, never a part of either; and the temporary file of an interrupted program not left behind.
#pragma once

#include <string>

// Renames from to to, replacing a file already at to. false, with the reason in *reason.
bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* reason);

// Until ForgetRemovalOnInterrupt, a signal that ends the program (POSIX: SIGINT, SIGTERM, SIGHUP, where the
// program has not taken them over) removes the file at path first; the program then ends as the signal
// ends it. One file at a time. Windows keeps an open file from being removed: there the next run that
// writes the same name takes the file left over.
void RemoveOnInterrupt(const std::string& path);
void ForgetRemovalOnInterrupt();
