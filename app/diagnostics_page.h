// The CNG diagnostics field and the About notice.
#pragma once

class Fl_Widget;

void ShowAbout();

void AboutClicked(Fl_Widget* widget, void* data);
