// dspsim's settings file: the controller and line as sections of a sectioned text file.
#pragma once
#include <string>

#include "sim/config.h"

namespace sim {

// Applies the file's settings over config; keys the file lacks keep their values.
// Empty on success, otherwise a message naming the file, section and key at fault.
std::string LoadSettingsFile(const std::string& path, ControllerConfig& config);

}  // namespace sim
