// A page of the working folder shown in the system's browser, without waiting for it.
#pragma once

#include <string>

// The environment variable that names another program to hand the page to (the tests' own, so that no
// browser starts); unset, the system's way of opening a file is used.
constexpr char kBrowserVariable[] = "DSPCAL_BROWSER";

// Hands path to the browser and returns at once; false, with the reason, when it could not be started.
bool OpenInBrowser(const std::string& path, std::string* reason);
