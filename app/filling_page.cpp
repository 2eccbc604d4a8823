// The "Load 10l" buttons.
#include "app/filling_page.h"

#include <cstdint>

void LoadButtonPressed(int)
{
    // Test fillings are not in this build yet: the buttons send nothing.
}

void LoadClicked(Fl_Widget*, void* data)
{
    LoadButtonPressed(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}
