// totals and backup, and the read of the controller that backup and compare make; see backup.h (the file's
// text: backup_file.cpp; comparing: backup_compare.cpp). Everything here reads: no frame that writes goes to the
// controller, so a backup or a compare can be run at any time, also in the middle of a visit.
#include "ctl/backup.h"
#include "ctl/backup_private.h"
#include "ctl/exit_codes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ctl/json_reader.h"
#include "ctl/json_text.h"
#include "protocol/controller.h"
#include "settings/file_sync.h"
#include "settings/journal.h"
#include "settings/pending_file.h"
#include "settings/stdio_file.h"

#ifndef DSPCAL_VERSION
#define DSPCAL_VERSION "unknown"
#endif

using backup_parts::BackupFromValue;
using backup_parts::LiveRead;
using backup_parts::ReadEverything;
using backup_parts::SayWhatFailed;
using backup_parts::TotalText;

namespace {

// Texts from the controller and the system are bytes; in the file each byte stands for itself as Latin-1
// does, so that any byte survives the file's UTF-8 and comes back the same.
std::string Latin1ToUtf8(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes)
        json::AppendUtf8(c, &text);
    return text;
}

// ---- Reading the controller.

// A backup's read follows "Read.." step by step and notes every part that did not come.
class BackupNotes : public ReadObserver {
public:
    BackupNotes(const Controller& controller, LiveRead* read) : controller_(controller), read_(read) {}
    void Identified(bool answered) override
    {
        // The main settings' length is read into the same place next.
        if (answered)
            read_->image.identByte = controller_.IdentByte();
    }
    void Diagnostics(bool reported, bool textCame, const std::string&) override
    {
        if (reported && wantText && !textCame)
            read_->failed.push_back("the identification text");
    }
    void Rows(int rows, int reported) override
    {
        this->rows = rows;
        this->reported = reported;
    }
    void CounterRead(bool read) override
    {
        if (!read)
            read_->failed.push_back("the common counter");
    }
    void NozzleRead(int i, bool read) override
    {
        if (!read)
            read_->failed.push_back("nozzle " + std::to_string(i + 1) + " record");
    }
    void PasswordRead(bool) override
    {
        if (!controller_.PasswordStateKnown())
            read_->failed.push_back("the password state");
    }

    bool wantText = true;
    int rows = 0;
    int reported = 0;

private:
    const Controller& controller_;
    LiveRead* read_;
};

// The read as "Read.." does it (all of it when whole, else up to the main settings), and the image of what
// it got. false after saying why the controller cannot be read at all.
bool ReadHead(const ControllerLine& line, bool whole, LiveRead* read)
{
    const Controller& controller = line.controller;
    BackupNotes notes(controller, read);
    notes.wantText = whole;
    ReadScope scope;
    scope.identText = whole;
    scope.records = whole;
    const ReadOutcome outcome = ReadController(line.trk, line.controller, line.port, line.address, notes, scope);
    if (outcome == ReadOutcome::NoConnection) {
        std::fprintf(stderr, "dspctl: No connection (no reply from address %X on %s)\n",
                     static_cast<unsigned>(line.address), line.name.c_str());
        return false;
    }
    if (outcome != ReadOutcome::Done) {
        // A block whose checksum fails is one the window uses nothing of, and neither does a backup.
        std::fprintf(stderr, "dspctl: %s\n", ReadOutcomeKey(outcome));
        return false;
    }
    BackupImage& image = read->image;
    image.address = line.address;
    image.port = Latin1ToUtf8(line.name);
    image.kind = controller.ControllerKind();
    image.hasIdentification = !controller.ControllerIdentText().empty();
    image.identification = Latin1ToUtf8(controller.ControllerIdentText());
    image.sides = controller.SideTotal();
    image.side = controller.SideIndex() + 1;
    image.nozzleCount = notes.reported;
    image.mainSettings.assign(controller.MainSettings(), controller.MainSettings() + controller.IdentByte());
    // One entry per nozzle row (at most eight), whatever is read of it.
    image.nozzles.assign(static_cast<size_t>(controller.NozzleTotal()), BackupNozzle());
    if (!whole)
        return true;
    const uint8_t* counter = controller.CommonCounterRecord();
    image.commonCounter.assign(counter, counter + kCommonCounterRecordSize);
    const int length = RecordLength(controller.ControllerKind());
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        const uint8_t* record = controller.NozzleRecord(i);
        image.nozzles[static_cast<size_t>(i)].record.assign(record, record + length);
    }
    // Kept as it came, where the window's reading clears the first two bytes of sixteen 0x11 bytes.
    image.passwordState.assign(controller.PasswordStateBlock(), controller.PasswordStateBlock() + kPasswordStateSize);
    return true;
}

// The totals of every row, by the controller's own request for them.
void ReadTotals(const ControllerLine& line, LiveRead* read)
{
    const Controller& controller = line.controller;
    uint32_t totals[kMaxNozzles] = {};
    bool got[kMaxNozzles] = {};
    ReadNozzleTotals(line.trk, line.controller, totals, got);
    read->totalRead.assign(static_cast<size_t>(controller.NozzleTotal()), false);
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        const size_t row = static_cast<size_t>(i);
        read->totalRead[row] = got[i];
        if (got[i])
            read->image.nozzles[row].total = totals[i];
        else
            read->failed.push_back("nozzle " + std::to_string(i + 1) + " total");
    }
}

}  // namespace

namespace backup_parts {

bool ReadEverything(const ControllerLine& line, LiveRead* read)
{
    if (!ReadHead(line, true, read))
        return false;
    ReadTotals(line, read);
    read->image.when = IsoLocalTime(std::time(nullptr));
    read->image.programVersion = DSPCAL_VERSION;
    return true;
}

void SayWhatFailed(const std::vector<std::string>& failed)
{
    for (const std::string& part : failed)
        std::fprintf(stderr, "dspctl: %s could not be read\n", part.c_str());
}

}  // namespace backup_parts

// ---- The commands.

int CommandTotals(const ControllerLine& line, bool json)
{
    LiveRead read;
    if (!ReadHead(line, false, &read))
        return kExitNoConnection;
    ReadTotals(line, &read);
    const std::vector<BackupNozzle>& nozzles = read.image.nozzles;
    const std::vector<bool>& got = read.totalRead;
    if (json) {
        std::string out = "{\"nozzle_count\":" + std::to_string(read.image.nozzleCount) + ",\"totals\":[";
        for (size_t i = 0; i < nozzles.size(); ++i) {
            out += i > 0 ? "," : "";
            out += "{\"nozzle\":" + std::to_string(i + 1) + ",\"read\":" + (got[i] ? "true" : "false");
            if (got[i])
                out += ",\"total\":" + std::to_string(nozzles[i].total);
            out += "}";
        }
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        for (size_t i = 0; i < nozzles.size(); ++i) {
            if (got[i])
                std::printf("nozzle %zu: %s\n", i + 1, TotalText(nozzles[i].total).c_str());
            else
                std::printf("nozzle %zu: not read\n", i + 1);
        }
    }
    SayWhatFailed(read.failed);
    return read.failed.empty() ? kExitDone : kExitNoConnection;
}

int CommandBackup(const ControllerLine& line, const std::string& out, bool json)
{
    // The file must be possible before anything is read: a backup that cannot be kept is not worth the wait.
    PendingFile file(out);
    std::string reason;
    if (!file.Create(&reason)) {
        std::fprintf(stderr, "dspctl: cannot write the backup: %s; nothing read\n", reason.c_str());
        return kExitNoConnection;
    }
    LiveRead read;
    if (!ReadEverything(line, &read)) {
        std::fprintf(stderr, "dspctl: nothing written to %s\n", out.c_str());
        return kExitNoConnection;
    }
    if (!read.failed.empty()) {
        SayWhatFailed(read.failed);
        std::fprintf(stderr, "dspctl: nothing written to %s\n", out.c_str());
        return kExitNoConnection;
    }
    if (!file.Place(BackupJson(read.image), &reason)) {
        std::fprintf(stderr, "dspctl: cannot write the backup: %s\n", reason.c_str());
        return kExitNoConnection;
    }
    if (json)
        std::printf("{\"out\":%s,\"kind\":%d,\"nozzle_count\":%d}\n", json::Quoted(out).c_str(), read.image.kind,
                    read.image.nozzleCount);
    else
        std::printf("%s: kind %d at address %X, %zu nozzle(s)\n", out.c_str(), read.image.kind,
                    static_cast<unsigned>(line.address), read.image.nozzles.size());
    return kExitDone;
}

int LoadBackupFile(const std::string& path, BackupImage* image)
{
    json::Value root;
    std::string reason;
    if (!json::ParseFile(path, &root, &reason)) {
        std::fprintf(stderr, "dspctl: %s\n", reason.c_str());
        return kExitUsage;
    }
    if (!BackupFromValue(root, image, &reason)) {
        std::fprintf(stderr, "dspctl: %s: %s\n", path.c_str(), reason.c_str());
        return kExitUsage;
    }
    return kExitDone;
}
