// Packed BCD, one-value buffer test, fixed-point text parsing and the digit rules of the settings reader.
#pragma once
#include <cstdint>
#include <string>

int BcdToBin(uint8_t b);
uint8_t BinToBcd(unsigned n);
int IsBcd(const uint8_t* bytes, int length);
int IsFilledWith(const uint8_t* bytes, int length, uint8_t value);
int32_t ParseFixedPoint(const char* text, int decimals);
int DigitValue(int c);
int IsDigitOfRadix(int value, int radix);

// A value as an engineer types it: digits with at most one '.' or ',' as the decimal separator (a Russian
// keyboard types a comma), spaces around it allowed. Anything else (a sign, letters, hexadecimal, an
// exponent, a second separator, trailing text) is refused. On success *trimmed is the text without its
// surrounding spaces and *value the number it names.
bool ParseDecimalText(const std::string& text, std::string* trimmed, double* value);

// A bus address as typed: hexadecimal ("0x" before it allowed), spaces around it allowed, a whole byte from
// 1 to FF and nothing after it.
bool ParseBusAddress(const std::string& text, int* address);
