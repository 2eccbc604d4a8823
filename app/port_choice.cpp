// The port list, found again whenever it is opened.
#include "app/port_choice.h"

#include <FL/Fl.H>

#include <cstdio>
#include <string>

#include "ports/discovery.h"

PortChoice::PortChoice(int x, int y, int w, int h, const char* label) : Fl_Choice(x, y, w, h, label) {}

int PortChoice::handle(int event)
{
    const bool opens = event == FL_PUSH ||
                       (event == FL_KEYBOARD && Fl::focus() == this &&
                        (Fl::event_key() == ' ' || Fl::event_key() == FL_Down || Fl::event_key() == FL_Up));
    if (opens && active_r())
        Refill();
    return Fl_Choice::handle(event);
}

void PortChoice::Refill()
{
    const int chosen = value();
    const std::string name = chosen >= 0 && text(chosen) != nullptr ? text(chosen) : "";
    DiscoverPorts();
    clear();
    int keep = 0;
    for (int i = 0; i < PortNameCount; ++i) {
        // Fl_Menu_::add reads '/', '_', '&', '\' and '|' as menu syntax and merges equal labels, so each
        // entry goes in under a unique placeholder and then takes the name byte for byte.
        char placeholder[16];
        std::snprintf(placeholder, sizeof placeholder, "%d", i);
        const int index = add(placeholder, 0, nullptr, nullptr, 0);
        replace(index, PortNameList[i]);
        if (!name.empty() && name == PortNameList[i])
            keep = i;
    }
    if (PortNameCount != 0)
        value(keep);
    redraw();
}
