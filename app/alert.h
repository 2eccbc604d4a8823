// The one way an operator message reaches the screen; tests swap the sink so no modal box blocks them.
#pragma once

using AlertSink = void (*)(const char* text);

// Shows text as it is (callers translate first); the default sink is fl_alert.
void ShowAlert(const char* text);

// Installs sink (nullptr restores fl_alert) and returns the one it replaces.
AlertSink SetAlertSink(AlertSink sink);
