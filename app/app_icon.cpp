// The window icon, built into the program: a gas drop with a flame on the maker's blue.
#include "app/app_icon.h"

#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>

#include <memory>

namespace {

const char* const kIconXpm[] = {
    "32 32 5 1",
    "  c None",
    "d c #0B3D91",
    "b c #1565C0",
    "w c #FFFFFF",
    "o c #FF9800",
    "  dddddddddddddddddddddddddddd  ",
    " bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ",
    "dbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbbwwbbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbbwwbbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbwwwwbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbwwwwbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbwwwwwwbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbwwwwwwbbbbbbbbbbbbd",
    "dbbbbbbbbbbbwwwwwwwwbbbbbbbbbbbd",
    "dbbbbbbbbbbwwwwwwwwwwbbbbbbbbbbd",
    "dbbbbbbbbbwwwwwwwwwwwwbbbbbbbbbd",
    "dbbbbbbbbwwwwwwoowwwwwwbbbbbbbbd",
    "dbbbbbbbbwwwwwwoowwwwwwbbbbbbbbd",
    "dbbbbbbbwwwwwwwoowwwwwwwbbbbbbbd",
    "dbbbbbbbwwwwwwoooowwwwwwbbbbbbbd",
    "dbbbbbbbwwwwwoooooowwwwwbbbbbbbd",
    "dbbbbbbbwwwwwoooooowwwwwbbbbbbbd",
    "dbbbbbbbwwwwoooooooowwwwbbbbbbbd",
    "dbbbbbbbwwwwoooooooowwwwbbbbbbbd",
    "dbbbbbbbbwwwwoooooowwwwbbbbbbbbd",
    "dbbbbbbbbwwwwoooooowwwwbbbbbbbbd",
    "dbbbbbbbbbwwwwwoowwwwwbbbbbbbbbd",
    "dbbbbbbbbbbwwwwwwwwwwbbbbbbbbbbd",
    "dbbbbbbbbbbbbwwwwwwbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbd",
    "dbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbd",
    " bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ",
    "  dddddddddddddddddddddddddddd  ",
};

constexpr int kSmallIconSize = 16;

}  // namespace

void InstallWindowIcon()
{
    Fl_Pixmap pixmap(kIconXpm);
    Fl_RGB_Image big(&pixmap);
    std::unique_ptr<Fl_Image> small(big.copy(kSmallIconSize, kSmallIconSize));
    const Fl_RGB_Image* icons[2] = {&big, static_cast<const Fl_RGB_Image*>(small.get())};
    // The toolkit keeps copies of both, so the images here may go when this returns.
    Fl_Window::default_icons(icons, 2);
}
