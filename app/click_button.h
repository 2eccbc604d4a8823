// A push button that acts on release of the left mouse button or on keyboard activation only.
#pragma once

#include <FL/Fl_Button.H>

// Unlike Fl_Button it also acts when the pointer has left the button before the release,
// and it ignores the right and middle mouse buttons entirely.
class ClickButton : public Fl_Button {
public:
    ClickButton(int x, int y, int w, int h, const char* label = nullptr);
    int handle(int event) override;

private:
    bool pressed_ = false;
};
