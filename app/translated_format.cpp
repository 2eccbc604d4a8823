// Conversion-by-conversion comparison of a format key and its translation.
#include "app/translated_format.h"

#include <cstring>
#include <string>

#include "support/catalogue.h"

namespace {

// The argument-consuming parts of a format: length modifiers and conversion letters, '*' for a
// starred width or precision; anything malformed makes the signature unusable.
bool Signature(const char* format, std::string* out)
{
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr)
            ++p;
        for (int part = 0; part < 2; ++part) {  // width, then precision
            if (part == 1) {
                if (*p != '.')
                    break;
                ++p;
            }
            if (*p == '*') {
                out->push_back('*');
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    ++p;
            }
        }
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr)
            out->push_back(*p++);
        if (*p == '\0' || std::strchr("diouxXeEfFgGaAcspn", *p) == nullptr || *p == 'n')
            return false;
        out->push_back(*p);
        out->push_back(',');
    }
    return true;
}

}  // namespace

int SameConversions(const char* a, const char* b)
{
    std::string sa;
    std::string sb;
    return Signature(a, &sa) && Signature(b, &sb) && sa == sb ? 1 : 0;
}

const char* TranslatedFormat(const char* key)
{
    const char* text = Translate(key);
    return text != key && SameConversions(key, text) ? text : key;
}
