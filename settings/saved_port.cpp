// Where the window keeps the port chosen last: dspcal.ini in the working folder, a fixed section and key.
#include "settings/saved_port.h"

#include "settings/ini_reader.h"

// The section and key are the words «Общие» and «Порт» in code page 1251, each byte taken as Latin-1 and
// written as UTF-8: files written by earlier programs have exactly these bytes.
const char kSettingsFile[] = "dspcal.ini";
const char kSavedPortSection[] = "\xC3\x8E\xC3\xA1\xC3\xB9\xC3\xA8\xC3\xA5";
const char kSavedPortKey[] = "\xC3\x8F\xC3\xAE\xC3\xB0\xC3\xB2";

std::string SavedPortName()
{
    char saved[TIniReader::kMaxValue + 1] = "";
    TIniReader reader;
    reader.Load(kSettingsFile);
    if (reader.ReadString(kSavedPortSection, kSavedPortKey, saved, sizeof saved) != 1)
        return std::string();
    return saved;
}
