// Opening and closing the port and reading the controller's configuration into the window; the controls
// that follow the line's worker (inactive while an operation runs, the progress, the end of an operation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/controller_state.h"

class Fl_Widget;
class ControllerSession;
class LineWorker;
enum class ReadOutcome;

// Opens the port chosen in the port list, or closes the open one (on the line's worker).
void TogglePort();
// The alert for a port that did not open: "error", then the port, the reason and what to do.
std::string PortOpenFailureText(const char* name, int status);
// true: a port is open ("Read.." and "Write" usable when nothing runs); false: both inactive.
void SetPortControls(bool enabled);
// Every control that would start an exchange, active or not as the port and the running operation say.
void UpdateLineControls();
// An operation starts on the line: the controls that would start another go inactive (reading: "Read.."
// becomes "Cancel"), and the progress shows.
void BeginOperation(bool reading);
// done of total steps of the running operation are over.
void ShowOperationProgress(int done, int total);
// The operation has ended: controls back, progress hidden, then its alerts, one after the other.
void EndOperation(const std::vector<std::string>& alerts);
// Reads identification, main settings, common counter, nozzle records and password state, at the bus
// address the address field names.
void ReadSettings();
// The same read at a bus address already known.
void ReadSettingsAt(int address);

// On the line's worker: the whole "Read.." at address, shown in the window as it goes; the alerts it leaves
// for the end go to alerts. A cancelled read shows its rows not read as unknown and says it was cancelled.
ReadOutcome ReadOnLine(ControllerSession& session, LineWorker& line, int address, std::vector<std::string>* alerts);

// What a nozzle row shows, taken from the controller module on the worker.
struct NozzleRowText {
    std::string coefficient;
    std::string counter;
};
NozzleRowText NozzleRowTexts(const Controller& controller, int i, bool read);
// On the event loop's thread: row i shows row, and is no longer typed over.
void ShowNozzleRow(int i, const NozzleRowText& row);
// On the worker: CommonCounterInput's text from the common counter as the kind shows it; read false: unknown.
std::string CommonCounterText(const Controller& controller, bool read);

// Widget callbacks.
void OpenPortClicked(Fl_Widget* widget, void* data);
void ReadClicked(Fl_Widget* widget, void* data);
