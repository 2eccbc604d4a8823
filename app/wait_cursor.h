// Shows the wait cursor on a window while a handler blocks the event loop with its exchanges.
#pragma once

class Fl_Window;

class WaitCursor {
public:
    explicit WaitCursor(Fl_Window* window);
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    Fl_Window* window_;
};
