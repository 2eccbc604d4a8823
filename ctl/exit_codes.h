// dspctl's exit codes, the same for every command (the README lists them).
#pragma once

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoConnection = 2;
constexpr int kExitRefused = 3;
constexpr int kExitUnconfirmed = 4;
// compare: the two differ.
constexpr int kExitDiffer = 5;
// reference: the error of the filling is outside the permitted error.
constexpr int kExitOutside = 6;
constexpr int kExitInterrupted = 130;
