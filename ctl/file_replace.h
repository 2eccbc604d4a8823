// Putting a file in place of another in one step, so that whoever reads the name finds the old file or the
// new one, never a part of either.
#pragma once

#include <string>

// Renames from to to, replacing a file already at to. false, with the reason in *reason.
bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* reason);
