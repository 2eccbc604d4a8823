// Wait cursor for the duration of a blocking handler.
#include "app/wait_cursor.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

WaitCursor::WaitCursor(Fl_Window* window) : window_(window)
{
    if (window_ == nullptr)
        return;
    window_->cursor(FL_CURSOR_WAIT);
    // The event loop will not run until the handler returns, so push the change to the display now.
    Fl::flush();
}

WaitCursor::~WaitCursor()
{
    if (window_ != nullptr)
        window_->cursor(FL_CURSOR_DEFAULT);
}
