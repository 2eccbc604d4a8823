// The port saved in dspcal.ini, as the window and dspctl read it.
#pragma once

#include <string>

// Where the window keeps the port chosen last: the file, its section and key.
extern const char kSettingsFile[];
extern const char kSavedPortSection[];
extern const char kSavedPortKey[];

// The port saved in dspcal.ini in the working folder; empty when there is none.
std::string SavedPortName();
