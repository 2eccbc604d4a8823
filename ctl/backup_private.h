// What backup.cpp, backup_file.cpp and backup_compare.cpp share: the fields of the controller's blocks by its
// kind, the whole read that backup and compare both make, and a backup taken from its parsed file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctl/backup.h"
#include "ctl/json_reader.h"

namespace backup_parts {

// ---- The blocks' fields, by the controller's kind (backup_fields.cpp).

// A total as the controller gives it: its eight digits.
std::string TotalText(uint32_t total);
// The common counter record's date, as the window shows it.
std::string DateText(const std::vector<uint8_t>& counter);
// null on kind 2, which has no checksum; else whether the block's last byte is the checksum of the others.
int ChecksumHolds(int kind, const std::vector<uint8_t>& settings);
// A record read by its own kind; one that does not come whole (a malformed file) has none.
unsigned Pulses(int kind, const std::vector<uint8_t>& record);

// ---- Reading the controller (backup.cpp).

// What a read got of the controller, and which of its parts did not come.
struct LiveRead {
    BackupImage image;
    std::vector<std::string> failed;
    std::vector<bool> totalRead;
};

// Everything a backup holds, in the order "Read.." reads it, then the totals. false when the head failed
// (already said); otherwise read->failed names what did not come.
bool ReadEverything(const ControllerLine& line, LiveRead* read);
// Says on stderr which parts of a read did not come.
void SayWhatFailed(const std::vector<std::string>& failed);

// ---- The file (backup_file.cpp).

// A backup from the file's parsed JSON; false with the reason when it is not one.
bool BackupFromValue(const json::Value& root, BackupImage* image, std::string* reason);

}  // namespace backup_parts
