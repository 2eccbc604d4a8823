// Number helpers shared by the protocol engine, the pages and the settings reader.
#include "support/numbers.h"

int BcdToBin(uint8_t b)
{
    return (b >> 4) * 10 + (b & 15);
}

uint8_t BinToBcd(unsigned n)
{
    return static_cast<uint8_t>((n / 10) * 16 + n % 10);
}

int IsBcd(const uint8_t* bytes, int length)
{
    for (int i = 0; i < length; ++i) {
        if (bytes[i] > 0x9F || (bytes[i] & 15) > 9)
            return 0;
    }
    return 1;
}

int IsFilledWith(const uint8_t* bytes, int length, uint8_t value)
{
    if (length < 0)
        return 0;
    for (int i = 0; i < length; ++i) {
        if (bytes[i] != value)
            return 0;
    }
    return 1;
}

int32_t ParseFixedPoint(const char* text, int decimals)
{
    // Unsigned arithmetic: the operator may type anything, and wrapping is the documented outcome.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    uint32_t n = 0;
    while (*p != 0 && *p != '.' && *p != ',') {
        n = n * 10u + static_cast<uint32_t>(*p - 0x30);
        ++p;
    }
    for (int i = 0; i < decimals; ++i)
        n *= 10u;
    uint32_t f = 0;
    if (decimals > 0 && *p != 0) {
        ++p;  // the separator
        int places = 0;
        while (places < decimals && *p != 0) {
            f = f * 10u + static_cast<uint32_t>(*p - 0x30);
            ++p;
            ++places;
        }
        for (; places < decimals; ++places)
            f *= 10u;
    }
    uint32_t result = n + f;
    if (negative)
        result = 0u - result;
    return static_cast<int32_t>(result);
}

int DigitValue(int c)
{
    if (c > 0x60)
        return c - 0x57;
    if (c >= 0x41)
        return c - 0x37;
    return c - 0x30;
}

int IsDigitOfRadix(int value, int radix)
{
    int v = static_cast<int8_t>(static_cast<uint8_t>(value));
    return (v >= 0 && v <= radix) ? 1 : 0;
}

namespace {

std::string TrimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

bool ParseDecimalText(const std::string& text, std::string* trimmed, double* value)
{
    const std::string t = TrimSpaces(text);
    int separators = 0;
    int digits = 0;
    // Worked out digit by digit rather than by strtod, which follows the C locale and reads more forms.
    double whole = 0;
    double fraction = 0;
    double scale = 1;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            ++digits;
            if (separators == 0) {
                whole = whole * 10 + (c - '0');
            } else {
                scale /= 10;
                fraction += (c - '0') * scale;
            }
        } else if ((c == '.' || c == ',') && separators == 0) {
            ++separators;
        } else {
            return false;
        }
    }
    if (digits == 0)
        return false;
    *trimmed = t;
    *value = whole + fraction;
    return true;
}

bool ParseBusAddress(const std::string& text, int* address)
{
    std::string t = TrimSpaces(text);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.erase(0, 2);
    if (t.empty())
        return false;
    unsigned value = 0;
    for (char c : t) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
        value = value * 16 + static_cast<unsigned>(DigitValue(static_cast<unsigned char>(c)));
        if (value > 0xFF)
            return false;
    }
    if (value == 0)
        return false;
    *address = static_cast<int>(value);
    return true;
}
