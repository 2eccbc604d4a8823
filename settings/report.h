// The calibration report: the calibration journal and the test fillings record read back for a period and
// laid out as one self-contained HTML page (inline CSS and SVG, no script, nothing from outside) that prints
// on A4: a summary, then for each controller and nozzle its chart and its events in time order, then every
// line that could not be read. Every text on the page comes through the message catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "settings/counters.h"
#include "settings/fillings.h"
#include "settings/journal.h"
#include "settings/references.h"
#include "settings/verification.h"
#include "settings/verification_settings.h"

struct ReportRequest {
    std::string journalPath = kJournalFileName;
    std::string fillingsPath = kFillingsFileName;
    // The standard's readings for the fillings; empty: none are read.
    std::string referencesPath = kReferencesFileName;
    // The common counters after the writes (the seal's figure); empty: none are read.
    std::string countersPath = kCountersFileName;
    // The permitted error the verdicts are taken against.
    int mpeHundredths = kDefaultMpeHundredths;
    // Local dates as the lines' time stamps have them (YYYY-MM-DD), both taken; empty: no bound.
    std::string from;
    std::string to;
    // Only the controller at this bus address; 0: every one.
    int address = 0;
};

// A date as --from and --to take it: YYYY-MM-DD, a real day.
bool ValidReportDate(const std::string& text);

enum class ReportEventKind { Filling, Write };

// One line of either file, read.
struct ReportEvent {
    ReportEventKind kind = ReportEventKind::Filling;
    long long instant = 0;  // seconds since 1970, UTC: the order of events
    std::string time;       // as the line has it
    long line = 0;          // its number in its file
    // A test filling.
    int32_t doseMl = 0;
    uint32_t volumeMl = 0;
    FillingEnd end = FillingEnd::Finished;
    // Its reading of the reference standard, when the references record has one.
    bool referenced = false;
    long long referenceMl = 0;
    // A write: coefficients in millionths (newKnown false: what the controller holds is not known).
    long long oldMicro = 0;
    long long newMicro = 0;
    bool newKnown = false;
    long oldCounter = -1;  // -1: not known
    long newCounter = -1;
    std::string measuredLitres;  // empty: the value was typed
    JournalResult result = JournalResult::Failed;
};

struct ReportNozzle {
    int nozzle = 0;
    std::vector<ReportEvent> events;  // in time order
    // The adjustments the references record holds for this nozzle, in its order.
    std::vector<ReferenceLine> adjustments;
    // Which fillings are as found and which as left, and what the references prove.
    NozzleSplit split;
    NozzleVerdict verdict = NozzleVerdict::NotVerified;
};

struct ReportController {
    std::string port;
    int address = 0;
    int kind = 0;
    std::vector<std::string> idents;  // every identification text its lines gave, in order, no empty one
    std::vector<ReportNozzle> nozzles;
    // The counters record's latest line for its port and address at or after its last confirmed write of the
    // period (sealKnown false: no such line, or none read back).
    bool sealKnown = false;
    long sealCounter = -1;
    std::string sealDate;  // as the controller holds it; empty where its kind keeps none
    std::string sealTime;  // the line's time stamp
    bool confirmedWrite = false;  // the period has a confirmed write of it
};

// A line that could not be read: its file, number, why (a catalogue key, and the column it concerns, if
// any) and its text.
struct ReportUnreadLine {
    std::string file;
    long line = 0;
    const char* why = "";
    std::string column;
    std::string text;
};

struct ReportFile {
    std::string path;
    bool found = false;
    long lines = 0;
};

// The unreadable lines kept and listed: the first ones; the rest are only counted, so that a file of nothing
// but damage costs no more memory than a few lines.
constexpr size_t kReportUnreadListed = 20;

struct ReportData {
    ReportFile journal;
    ReportFile fillings;
    ReportFile references;
    ReportFile counters;
    std::vector<ReportController> controllers;
    std::vector<ReportUnreadLine> unread;  // the first kReportUnreadListed of them
    long unreadCount = 0;                  // every one
    std::string firstDate;  // of the events taken; empty when there is none
    std::string lastDate;
    int fillingCount = 0;
    int writeCount = 0;
    int nozzlesWritten = 0;
    int notConfirmed = 0;
    // Fillings of the period with a reference, and the nozzles that passed and failed.
    int referenced = 0;
    int passed = 0;
    int failed = 0;
    // Every standard and engineer the references of the period name, in order, each once.
    std::vector<ReferenceStandard> standards;
    std::vector<std::string> engineers;
    // The page's identity: a short hash of its content, written on every printed page.
    std::string identity;
};

// Reads both files (a missing one has no lines) and gathers the events of the period. false, with the
// reason, when a file is there but cannot be read.
bool ReadReport(const ReportRequest& request, ReportData* data, std::string* reason);

// FNV-1a over text, from hash (start with kReportHashStart).
constexpr uint64_t kReportHashStart = 14695981039346656037ULL;
uint64_t ReportHash(uint64_t hash, const std::string& text);
// The identity of the page data makes: the hash of the page made with its identity blank, 16 hexadecimal digits.
std::string ReportIdentity(const ReportRequest& request, ReportData* data);

// The page (with data.identity as its identity).
std::string ReportPage(const ReportRequest& request, const ReportData& data);
// The page handed to put a piece at a time, never whole in memory; stops when put returns false.
bool ReportPageInPieces(const ReportRequest& request, const ReportData& data,
                        const std::function<bool(const std::string&)>& put);

// ReadReport, the identity, then the page written beside outPath and put in its place once whole on the disk: a page that
// cannot be written whole (a full disk) leaves the one there before. false, with the reason.
bool WriteReport(const ReportRequest& request, const std::string& outPath, ReportData* data, std::string* reason);
