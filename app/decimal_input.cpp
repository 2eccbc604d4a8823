// The coefficient field's filter. FL_FLOAT_INPUT's own one takes 'e', '+', '-' and "0x" (none of which the
// value reader takes) and drops the ',' of a Russian keyboard, so "10,5" arrived as "105".
#include "app/decimal_input.h"

#include <FL/Fl.H>
#include <FL/Enumerations.H>
#include <FL/fl_ask.H>

#include <utility>

namespace {

// "..." stands for the last test filling's value; its dots are typed one at a time.
constexpr size_t kDotsValueLength = 3;

bool IsSeparator(char c)
{
    return c == '.' || c == ',';
}

bool IsDecimalCharacter(char c)
{
    return (c >= '0' && c <= '9') || IsSeparator(c) || c == ' ';
}

// What Fl_Input leaves off the end of a paste into a one-line field.
bool IsTrailingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool DecimalFieldTakes(const std::string& before, int from, int to, const std::string& inserted)
{
    if (from > to)
        std::swap(from, to);
    const int size = static_cast<int>(before.size());
    if (from < 0 || to > size)
        return false;
    for (char c : inserted)
        if (!IsDecimalCharacter(c))
            return false;
    const std::string after = before.substr(0, static_cast<size_t>(from)) + inserted +
                              before.substr(static_cast<size_t>(to));
    int separators = 0;
    bool dotsOnly = !after.empty();
    for (char c : after) {
        if (IsSeparator(c))
            ++separators;
        dotsOnly = dotsOnly && c == '.';
    }
    return separators <= 1 || (dotsOnly && after.size() <= kDotsValueLength);
}

DecimalInput::DecimalInput(int x, int y, int w, int h, const char* label) : Fl_Input(x, y, w, h, label)
{
    // Every key that types text is decided in handle(); the numeric type keeps Fl_Input from inserting the
    // control characters of Ctrl+I, Ctrl+J, Ctrl+L and Ctrl+M.
    type(FL_FLOAT_INPUT);
}

int DecimalInput::Insert(const char* text, int length)
{
    if (readonly() || !DecimalFieldTakes(value(), position(), mark(), std::string(text, static_cast<size_t>(length)))) {
        fl_beep(FL_BEEP_ERROR);
        return 1;
    }
    // replace() runs the callback as typing does (the row is marked as typed over).
    replace(position(), mark(), text, length);
    return 1;
}

int DecimalInput::handle(int event)
{
    switch (event) {
    case FL_KEYBOARD: {
        const char* text = Fl::event_text();
        const int length = Fl::event_length();
        if (length <= 0 || text == nullptr)
            break;
        const unsigned char first = static_cast<unsigned char>(text[0]);
        const bool command = Fl::event_state(FL_CTRL | FL_ALT | FL_META) != 0;
        // A key that types text, as Fl::compose takes it: no command modifier and no control character, or
        // any character beyond ASCII.
        if (first >= 0x80 || (!command && first >= 0x20 && first != 0x7F))
            return Insert(text, length);
        break;
    }
    case FL_PASTE: {
        // Pasted or dropped text, trailing line ends and spaces left out as Fl_Input does.
        const char* text = Fl::event_text();
        int length = Fl::event_length();
        if (text == nullptr)
            return 1;
        while (length > 0 && IsTrailingSpace(text[length - 1]))
            --length;
        if (length == 0)
            return 1;
        return Insert(text, length);
    }
    default:
        break;
    }
    return Fl_Input::handle(event);
}
