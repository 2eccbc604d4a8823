// The "About.." button.
#include "app/diagnostics_page.h"

void ShowAbout()
{
    // The About notice is not in this build yet.
}

void AboutClicked(Fl_Widget*, void*)
{
    ShowAbout();
}
