// Operator messages through fl_alert, or through whatever sink a test installs.
#include "app/alert.h"

#include <FL/fl_ask.H>

namespace {

void ModalAlert(const char* text)
{
    // The text is data, never a format: a catalogue entry with '%' must not be interpreted.
    fl_alert("%s", text);
}

// The test hook, one for the process: an alert can come before the main window exists (no working folder to
// start in) and from pages that hold no window, and a test installs its sink before it makes one.
// Set and used only on the event loop's thread: the worker's alerts are posted there.
AlertSink currentSink = ModalAlert;

}  // namespace

void ShowAlert(const char* text)
{
    currentSink(text);
}

AlertSink SetAlertSink(AlertSink sink)
{
    AlertSink previous = currentSink;
    currentSink = sink != nullptr ? sink : ModalAlert;
    return previous;
}
