// The user's own working folder. The program reads its catalogue, logo and settings from its working
// directory and appends port.out there, but an installed program's own folder is not the user's to write
// to: started with --user-folder, it works in a folder of the user's own instead, made on first use with
// the installed catalogue and logo in it. Paths here are UTF-8 on every platform.
#pragma once

#include <string>

// The folder the user's data lives under: %LOCALAPPDATA% on Windows, $XDG_DATA_HOME (or
// ~/.local/share) elsewhere. Empty, with the reason, where there is none.
std::string UserDataHome(std::string* reason);

// The folder that holds the catalogue (ru/dspcal.mo) and logo (logo.bmp) shipped with the program.
std::string ProgramDataFolder();

// Makes home/dspcal (and its ru/) if missing and fills it from programData: the catalogue belongs to the
// program and is brought up to the shipped one whenever they differ; the logo is the user's to replace and
// is copied only when the folder has none; anything else there is left alone. A shipped file that is
// missing is skipped. Returns the folder, or empty with the reason.
std::string PrepareUserFolder(const std::string& home, const std::string& programData, std::string* reason);

// PrepareUserFolder over this user's and this program's folders, then makes it the working directory.
// Returns the folder, or empty with the reason.
std::string EnterUserFolder(std::string* reason);

// Makes folder the working directory, once it is known to be a folder the program can write in (a file is
// made there and removed again): what is written there must not fail later, half-way through a job.
// Returns the folder, or empty with the reason.
std::string EnterFolder(const std::string& folder, std::string* reason);

// A path as the command line gives it (on Windows in the system's ANSI code page), in UTF-8.
std::string Utf8FromCommandLine(const std::string& text);
