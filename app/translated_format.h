// Translation of a printf format, guarded so a catalogue entry can never change the arguments it consumes.
#pragma once

// The translation of key when it asks for the same conversions, in the same order, as key itself
// (flags, width and precision may differ); otherwise key. Either way the result fits the call's arguments.
const char* TranslatedFormat(const char* key);

// 1 when both formats consume the same argument types in the same order.
int SameConversions(const char* a, const char* b);
