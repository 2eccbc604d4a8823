// Packed BCD, one-value buffer test, fixed-point text parsing and the digit rules of the settings reader.
#pragma once
#include <cstdint>

int BcdToBin(uint8_t b);
uint8_t BinToBcd(unsigned n);
int IsBcd(const uint8_t* bytes, int length);
int IsFilledWith(const uint8_t* bytes, int length, uint8_t value);
int32_t ParseFixedPoint(const char* text, int decimals);
int DigitValue(int c);
int IsDigitOfRadix(int value, int radix);
