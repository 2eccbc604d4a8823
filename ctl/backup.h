// dspctl's totals, backup and compare: what a controller holds, read without writing a byte to it, kept in a
// JSON file before and after a visit and compared with another such file or with the controller itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/controller_state.h"
#include "protocol/trk.h"

// The line dspctl has opened, what is known of the controller on it and its bus address.
struct ControllerLine {
    UTRKTrk& trk;
    Controller& controller;
    uint16_t port;
    std::string name;
    int address;
};

// Each nozzle's total as the controller reports it (its 8-digit number). 0, or 2 when the controller or a
// nozzle's total could not be read (the others are still printed).
int CommandTotals(const ControllerLine& line, bool json);

// Reads everything a backup holds and writes it to out as one JSON object, whole or not at all. 0, or 2 when
// anything could not be read or the file could not be written (then no file is left, and an older one at
// out is as it was).
int CommandBackup(const ControllerLine& line, const std::string& out, bool json);

// What a backup holds: the blocks as the controller gave them, and what no block carries.
struct BackupNozzle {
    std::vector<uint8_t> record;
    uint32_t total = 0;
};

struct BackupImage {
    // Not compared: when and over what the backup was made, and by which version.
    std::string when;
    std::string port;
    std::string programVersion;

    int address = 0;
    int identByte = 0;
    bool hasIdentification = false;
    std::string identification;  // UTF-8
    int kind = 0;
    int sides = 0;
    int side = 1;         // from 1
    int nozzleCount = 0;  // as the controller reports it; records and totals are kept for at most eight
    std::vector<uint8_t> mainSettings;
    std::vector<uint8_t> commonCounter;
    std::vector<uint8_t> passwordState;
    std::vector<BackupNozzle> nozzles;
};

// The backup file's JSON text for image.
std::string BackupJson(const BackupImage& image);
// Reads a backup from its JSON text; false with the reason when it is not one.
bool BackupFromJson(const std::string& text, BackupImage* image, std::string* reason);

// One line of compare's answer: what differs, its value in A and in B.
struct Difference {
    std::string what;
    std::string a;
    std::string b;
};
// Every difference between a and b, the other controller (another identification or kind) first.
std::vector<Difference> CompareBackups(const BackupImage& a, const BackupImage& b);

// compare A.json B.json: 0 equal, 5 differ, 1 when a file is no backup (unreadable or malformed).
int CompareBackupFiles(const std::string& a, const std::string& b, bool json);
// Reads the backup file at path for a compare with the controller: 0, or 1 after saying why it will not do.
int LoadBackupFile(const std::string& path, BackupImage* image);
// compare A.json --port P: 0 equal, 5 differ, 2 when the controller could not be read.
int CompareWithController(const BackupImage& a, const ControllerLine& line, bool json);
