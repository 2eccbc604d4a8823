// dspctl reference and standard: the reference standard's reading for a test filling, and the standard, the
// engineer and the permitted error of the working folder. Neither opens a port.
#pragma once

#include "ctl/options.h"
#include "settings/verification_settings.h"

// The working folder's settings with --mpe over them; a problem with the file is said on stderr.
VerificationSettings SettingsInForce(const Options& o);

// Each prints its result (one JSON object with --json) and returns dspctl's exit code.
int CommandReference(const Options& o);
int CommandStandard(const Options& o);
