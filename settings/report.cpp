// The calibration report's reading: both CSV files line by line, each line checked field by field, the events
// of the period gathered by controller and nozzle, and what could not be read kept with its line number.
#include "settings/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "settings/csv.h"
#include "settings/pending_file.h"
#include "support/numbers.h"

namespace {

constexpr size_t kJournalColumns = 12;
constexpr size_t kFillingsColumns = 9;
bool AllDigits(const std::string& text, size_t most)
{
    if (text.empty() || text.size() > most)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Digits, at most most of them, as a number.
bool Whole(const std::string& text, size_t most, long long* value)
{
    if (!AllDigits(text, most))
        return false;
    *value = 0;
    for (char c : text)
        *value = *value * 10 + (c - '0');
    return true;
}

// A coefficient as the journal writes it ("%f": digits, a point, digits) in millionths, rounded.
bool Millionths(const std::string& text, long long* micro)
{
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    long long units = 0;
    if (!Whole(whole, 9, &units) || (point != std::string::npos && !AllDigits(fraction, 30)))
        return false;
    long long part = 0;
    for (size_t i = 0; i < 6; ++i)
        part = part * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    *micro = units * 1000000 + part + (fraction.size() > 6 && fraction[6] >= '5' ? 1 : 0);
    return true;
}

// The litres a test filling showed, as the journal writes them: digits, a point, two digits.
bool ShownLitres(const std::string& text)
{
    const size_t point = text.find('.');
    return point != std::string::npos && point + 3 == text.size() && AllDigits(text.substr(0, point), 9) &&
           AllDigits(text.substr(point + 1), 2);
}

bool ParseResult(const std::string& text, JournalResult* result)
{
    for (JournalResult r : {JournalResult::Confirmed, JournalResult::NotConfirmed, JournalResult::Failed}) {
        if (text == JournalResultText(r)) {
            *result = r;
            return true;
        }
    }
    return false;
}

// Who a line names and when: the first six columns, alike in both files.
struct LineHead {
    std::string time;
    long long instant = 0;
    std::string port;
    int address = 0;
    int kind = 0;
    std::string ident;
    int nozzle = 0;
};

// The column that could not be read, or nullptr.
const char* ReadHead(const std::vector<std::string>& f, LineHead* head)
{
    long long n = 0;
    head->time = f[0];
    if (!ParseIsoLocalTime(f[0], &head->instant))
        return "time";
    head->port = f[1];
    // Hexadecimal as the lines write it, nothing around it.
    if (f[2].empty() || f[2].size() > 2 || f[2].find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos ||
        !ParseBusAddress(f[2], &head->address))
        return "address";
    if (!Whole(f[3], 1, &n) || n > 2)
        return "kind";
    head->kind = static_cast<int>(n);
    head->ident = f[4];
    if (!Whole(f[5], 1, &n) || n < 1 || n > 8)
        return "nozzle";
    head->nozzle = static_cast<int>(n);
    return nullptr;
}

const char* ReadWrite(const std::vector<std::string>& f, ReportEvent* e)
{
    long long n = 0;
    e->kind = ReportEventKind::Write;
    if (!Millionths(f[6], &e->oldMicro))
        return "old_coefficient";
    e->newKnown = !f[7].empty();
    if (e->newKnown && !Millionths(f[7], &e->newMicro))
        return "new_coefficient";
    if (!f[8].empty() && !Whole(f[8], 9, &n))
        return "old_counter";
    e->oldCounter = f[8].empty() ? -1 : static_cast<long>(n);
    if (!f[9].empty() && !Whole(f[9], 9, &n))
        return "new_counter";
    e->newCounter = f[9].empty() ? -1 : static_cast<long>(n);
    if (!f[10].empty() && !ShownLitres(f[10]))
        return "measured_litres";
    e->measuredLitres = f[10];
    if (!ParseResult(f[11], &e->result))
        return "result";
    return nullptr;
}

const char* ReadFilling(const std::vector<std::string>& f, ReportEvent* e)
{
    long long n = 0;
    e->kind = ReportEventKind::Filling;
    if (!Whole(f[6], 9, &n) || n == 0)
        return "dose_ml";
    e->doseMl = static_cast<int32_t>(n);
    if (!Whole(f[7], 9, &n))
        return "volume_ml";
    e->volumeMl = static_cast<uint32_t>(n);
    if (!ParseFillingEnd(f[8], &e->end))
        return "end";
    return nullptr;
}

void KeepUnread(ReportUnreadLine&& unread, ReportData* data)
{
    ++data->unreadCount;
    if (data->unread.size() < kReportUnreadListed)
        data->unread.push_back(std::move(unread));
}

// A record file's line that cannot be read, kept among the report's unreadable lines.
CsvUnreadLine KeptUnread(const ReportFile& file, ReportData* data)
{
    return [&file, data](long number, const char* why, const std::string& column, const std::string& text) {
        ReportUnreadLine unread;
        unread.file = file.path;
        unread.line = number;
        unread.why = why;
        unread.column = column;
        unread.text = text;
        KeepUnread(std::move(unread), data);
    };
}

using ControllerKey = std::tuple<std::string, int, int>;  // port, address, kind

struct Gathered {
    std::map<ControllerKey, ReportController> controllers;
    std::map<ControllerKey, std::map<int, std::vector<ReportEvent>>> events;
};

bool ReadFile(const ReportRequest& request, bool journal, ReportData* data, Gathered* gathered, std::string* reason)
{
    ReportFile& file = journal ? data->journal : data->fillings;
    file.path = journal ? request.journalPath : request.fillingsPath;
    const char* header = journal ? kJournalHeader : kFillingsHeader;
    const size_t columns = journal ? kJournalColumns : kFillingsColumns;
    CsvLineReader reader;
    bool missing = false;
    if (!reader.Open(file.path, &missing, reason)) {
        if (!missing)
            return false;
        reason->clear();
        return true;
    }
    file.found = true;
    std::string line;
    std::vector<std::string> fields;
    long number = 0;
    for (;;) {
        const CsvRead read = reader.Next(&line, &number, reason);
        if (read == CsvRead::End)
            break;
        if (read == CsvRead::Error)
            return false;
        file.lines = number;
        ReportUnreadLine unread;
        unread.file = file.path;
        unread.line = number;
        if (read == CsvRead::TooLong) {
            unread.why = "too long";
            unread.text = line;
            KeepUnread(std::move(unread), data);
            continue;
        }
        if (number == 1 && line == header)
            continue;
        const CsvSplit split = SplitCsvLine(line, &fields);
        const char* column = nullptr;
        LineHead head;
        ReportEvent event;
        if (split != CsvSplit::Done) {
            unread.why = "quotes out of place";
        } else if (fields.size() != columns) {
            unread.why = "wrong number of fields";
        } else {
            column = ReadHead(fields, &head);
            if (column == nullptr)
                column = journal ? ReadWrite(fields, &event) : ReadFilling(fields, &event);
            if (column != nullptr) {
                unread.why = "unreadable field";
                unread.column = column;
            }
        }
        if (split != CsvSplit::Done || fields.size() != columns || column != nullptr) {
            unread.text = line;
            KeepUnread(std::move(unread), data);
            continue;
        }
        // Taken only within the period and at the address asked for.
        const std::string date = head.time.substr(0, 10);
        if ((!request.from.empty() && date < request.from) || (!request.to.empty() && date > request.to) ||
            (request.address != 0 && head.address != request.address))
            continue;
        event.instant = head.instant;
        event.time = head.time;
        event.line = number;
        const ControllerKey key{head.port, head.address, head.kind};
        ReportController& controller = gathered->controllers[key];
        controller.port = head.port;
        controller.address = head.address;
        controller.kind = head.kind;
        if (!head.ident.empty() &&
            std::find(controller.idents.begin(), controller.idents.end(), head.ident) == controller.idents.end())
            controller.idents.push_back(head.ident);
        gathered->events[key][head.nozzle].push_back(event);
        if (data->firstDate.empty() || date < data->firstDate)
            data->firstDate = date;
        if (data->lastDate.empty() || date > data->lastDate)
            data->lastDate = date;
    }
    return true;
}

using FillingKey = std::tuple<std::string, int, int, std::string>;  // port, address, nozzle, time

// The references record's lines attached to the fillings of the period they belong to; readings of fillings
// outside it are passed over, unreadable lines listed with the others.
bool ReadReferenceFile(const ReportRequest& request, ReportData* data, std::string* reason)
{
    ReportFile& file = data->references;
    file.path = request.referencesPath;
    std::map<FillingKey, ReportEvent*> fillings;
    std::map<std::tuple<std::string, int, int>, ReportNozzle*> nozzles;
    for (ReportController& c : data->controllers)
        for (ReportNozzle& n : c.nozzles) {
            nozzles[{c.port, c.address, n.nozzle}] = &n;
            for (ReportEvent& e : n.events)
                if (e.kind == ReportEventKind::Filling)
                    fillings[FillingKey{c.port, c.address, n.nozzle, e.time}] = &e;
        }
    bool missing = false;
    const bool read = ReadReferences(
        file.path,
        [&](const ReferenceLine& line) {
            if (line.record == ReferenceRecord::Adjustment) {
                const auto n = nozzles.find({line.port, line.address, line.nozzle});
                if (n != nozzles.end())
                    n->second->adjustments.push_back(line);
                return true;
            }
            const auto f = fillings.find(FillingKey{line.port, line.address, line.nozzle, line.fillingTime});
            // A filling takes one reading: a second line for it is no reading of this filling.
            if (f == fillings.end() || f->second->referenced || f->second->end != FillingEnd::Finished)
                return true;
            f->second->referenced = true;
            f->second->referenceMl = line.referenceMl;
            ++data->referenced;
            const ReferenceStandard& s = line.standard;
            if (s.Given() &&
                std::find_if(data->standards.begin(), data->standards.end(), [&](const ReferenceStandard& k) {
                    return k.name == s.name && k.serial == s.serial && k.certificate == s.certificate &&
                           k.validUntil == s.validUntil;
                }) == data->standards.end())
                data->standards.push_back(s);
            if (!line.engineer.empty() &&
                std::find(data->engineers.begin(), data->engineers.end(), line.engineer) == data->engineers.end())
                data->engineers.push_back(line.engineer);
            return true;
        },
        [&](long number, const char* why, const std::string& column, const std::string& text) {
            file.lines = number;
            KeptUnread(file, data)(number, why, column, text);
        },
        &missing, reason);
    file.found = read && !missing;
    return read;
}

// The seal's figure of each controller: the counters record's latest line for its port and address, within the
// period, at or after its last confirmed write (the journal's lines of a write come before its counter line).
bool ReadCounterFile(const ReportRequest& request, ReportData* data, std::string* reason)
{
    ReportFile& file = data->counters;
    file.path = request.countersPath;
    std::map<std::pair<std::string, int>, long long> lastConfirmed;
    for (ReportController& c : data->controllers)
        for (const ReportNozzle& n : c.nozzles)
            for (const ReportEvent& e : n.events)
                if (e.kind == ReportEventKind::Write && e.result == JournalResult::Confirmed) {
                    c.confirmedWrite = true;
                    auto& at = lastConfirmed.try_emplace({c.port, c.address}, e.instant).first->second;
                    at = std::max(at, e.instant);
                }
    std::map<std::pair<std::string, int>, CounterLine> latest;
    bool missing = false;
    const bool read = ReadCounters(
        file.path,
        [&](const CounterLine& line) {
            const std::string date = line.timeText.substr(0, 10);
            if ((!request.from.empty() && date < request.from) || (!request.to.empty() && date > request.to))
                return;
            const auto confirmed = lastConfirmed.find({line.port, line.address});
            if (confirmed == lastConfirmed.end() || line.instant < confirmed->second)
                return;
            auto& kept = latest[{line.port, line.address}];
            if (kept.timeText.empty() || line.instant >= kept.instant)
                kept = line;
        },
        KeptUnread(file, data),
        &missing, reason);
    file.found = read && !missing;
    for (ReportController& c : data->controllers) {
        const auto line = latest.find({c.port, c.address});
        if (line == latest.end())
            continue;
        c.sealKnown = line->second.readBack;
        c.sealCounter = line->second.counter;
        c.sealDate = line->second.date;
        c.sealTime = line->second.timeText;
    }
    return read;
}

// As found, as left and the verdict of each nozzle, against the permitted error asked for.
void Verify(const ReportRequest& request, ReportData* data)
{
    for (ReportController& c : data->controllers)
        for (ReportNozzle& n : c.nozzles) {
            std::vector<VerificationEvent> steps;
            for (const ReportEvent& e : n.events) {
                VerificationEvent v;
                v.kind = e.kind == ReportEventKind::Write ? VerificationEventKind::Write : VerificationEventKind::Filling;
                v.finished = e.kind == ReportEventKind::Filling && e.end == FillingEnd::Finished;
                v.referenced = e.referenced;
                v.confirmed = e.kind == ReportEventKind::Write && e.result == JournalResult::Confirmed;
                steps.push_back(v);
            }
            n.split = SplitNozzle(steps);
            std::vector<bool> found, left;
            for (size_t i = 0; i < n.events.size(); ++i) {
                const ReportEvent& e = n.events[i];
                if (e.kind != ReportEventKind::Filling || !e.referenced)
                    continue;
                (PhaseOf(n.split, i) == VerificationPhase::AsFound ? found : left)
                    .push_back(WithinMpe(e.volumeMl, e.referenceMl, request.mpeHundredths));
            }
            n.verdict = VerdictOf(n.split.lastConfirmed >= 0, found, left);
            data->passed += n.verdict == NozzleVerdict::Pass ? 1 : 0;
            data->failed += n.verdict == NozzleVerdict::Fail ? 1 : 0;
        }
}

}  // namespace

bool ValidReportDate(const std::string& text)
{
    long long days = 0;
    return ParseIsoDate(text, &days);
}

bool ReadReport(const ReportRequest& request, ReportData* data, std::string* reason)
{
    *data = ReportData();
    Gathered gathered;
    if (!ReadFile(request, true, data, &gathered, reason) || !ReadFile(request, false, data, &gathered, reason))
        return false;
    for (auto& [key, controller] : gathered.controllers) {
        for (auto& [nozzle, events] : gathered.events[key]) {
            // Time order; at the same second a test filling comes before the write that may have taken its
            // litres, and lines of one file keep their order.
            std::stable_sort(events.begin(), events.end(), [](const ReportEvent& a, const ReportEvent& b) {
                if (a.instant != b.instant)
                    return a.instant < b.instant;
                return a.kind == ReportEventKind::Filling && b.kind == ReportEventKind::Write;
            });
            bool written = false;
            for (const ReportEvent& e : events) {
                if (e.kind == ReportEventKind::Filling) {
                    ++data->fillingCount;
                    continue;
                }
                ++data->writeCount;
                written = true;
                if (e.result == JournalResult::NotConfirmed)
                    ++data->notConfirmed;
            }
            data->nozzlesWritten += written ? 1 : 0;
            ReportNozzle n;
            n.nozzle = nozzle;
            n.events = std::move(events);
            controller.nozzles.push_back(std::move(n));
        }
        data->controllers.push_back(std::move(controller));
    }
    if (!request.referencesPath.empty() && !ReadReferenceFile(request, data, reason))
        return false;
    if (!request.countersPath.empty() && !ReadCounterFile(request, data, reason))
        return false;
    Verify(request, data);
    return true;
}

std::string ReportIdentity(const ReportRequest& request, ReportData* data)
{
    // Made with its identity blank, in place: a copy of a year's events would double the memory.
    const std::string kept = data->identity;
    data->identity.clear();
    uint64_t hash = kReportHashStart;
    ReportPageInPieces(request, *data, [&](const std::string& piece) {
        hash = ReportHash(hash, piece);
        return true;
    });
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    data->identity = kept;
    return text;
}

bool WriteReport(const ReportRequest& request, const std::string& outPath, ReportData* data, std::string* reason)
{
    if (!ReadReport(request, data, reason))
        return false;
    // The page is made twice, once to hash and once to write, so that it is never whole in memory.
    data->identity = ReportIdentity(request, data);
    PendingFile out(outPath);
    if (!out.Create(reason))
        return false;
    return ReportPageInPieces(request, *data, [&](const std::string& piece) { return out.Write(piece, reason); }) &&
           out.Place(reason);
}
