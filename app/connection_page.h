// Opening and closing the port and reading the controller's configuration into the window.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/controller_state.h"

class Fl_Widget;

// Opens the port chosen in the port list, or closes the open one.
void TogglePort();
// The alert for a port that did not open: "error", then the port, the reason and what to do.
std::string PortOpenFailureText(const char* name, int status);
// true: "Read.." and "Write" usable; false: both inactive.
void SetPortControls(bool enabled);
// Reads identification, main settings, common counter, nozzle records and password state, at the bus
// address the address field names.
void ReadSettings();
// The same read at a bus address already known (a kind 2 write's read-back reads the controller written).
void ReadSettingsAt(int address);
// CommonCounterInput from the common counter as the kind shows it; read false: the record is unknown.
void ShowCommonCounter(bool read);

// Widget callbacks.
void OpenPortClicked(Fl_Widget* widget, void* data);
void ReadClicked(Fl_Widget* widget, void* data);
