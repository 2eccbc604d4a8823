// Left-release and keyboard activation for the connection and write buttons.
#include "app/click_button.h"

#include <FL/Fl.H>

ClickButton::ClickButton(int x, int y, int w, int h, const char* label) : Fl_Button(x, y, w, h, label)
{
}

int ClickButton::handle(int event)
{
    switch (event) {
    case FL_PUSH:
        if (Fl::event_button() != FL_LEFT_MOUSE)
            return 0;
        pressed_ = true;
        if (Fl::visible_focus() && Fl_Button::handle(FL_FOCUS))
            Fl::focus(this);
        value(1);
        return 1;
    case FL_DRAG:
        if (pressed_)
            value(Fl::event_inside(this) ? 1 : 0);
        return pressed_ ? 1 : 0;
    case FL_RELEASE:
        if (!pressed_ || Fl::event_button() != FL_LEFT_MOUSE)
            return pressed_ ? 1 : 0;
        pressed_ = false;
        value(0);
        // The pointer may be anywhere by now: releasing the button that was pressed here is the click.
        set_changed();
        do_callback();
        return 1;
    default:
        // Focus, shortcut and keyboard activation behave as for any button.
        return Fl_Button::handle(event);
    }
}
