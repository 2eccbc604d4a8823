// The CNG diagnostics field and the About notice.
#pragma once

class Fl_Widget;

// Reads the controller's diagnostics block on the line's worker and shows mass flow and pressure of the
// addressed side.
void RefreshDiagnostics();
void ShowAbout();

void AboutClicked(Fl_Widget* widget, void* data);
