// Verification over the records: a reading attached to its filling once, and the adjustment a write takes from
// the as-found references. The fillings and the journal are read as the report reads them.
#include "protocol/verification.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "protocol/controller_state.h"
#include "settings/report.h"

namespace {

using FillingKey = std::tuple<std::string, int, int, std::string>;  // port, address, nozzle, time

// The journal and fillings files are read through the report reader for one bus address. The
// references and counters paths are cleared, so the report attaches neither, and the result is
// ReadReport's own success.
bool ReadEvents(const VerificationFiles& files, int address, ReportData* data, std::string* reason)
{
    ReportRequest request;
    request.journalPath = files.journal;
    request.fillingsPath = files.fillings;
    request.referencesPath.clear();  // attached here, not by the report
    request.countersPath.clear();
    request.address = address;
    return ReadReport(request, data, reason);
}

// The references of the record, by the filling they belong to.
bool ReadReferenceKeys(const std::string& path, std::map<FillingKey, ReferenceLine>* references, std::string* reason)
{
    // Only Reference lines are kept; Adjustment lines are skipped. When two lines share a key, the
    // later one replaces the earlier in the map, and unreadable lines are passed over without
    // failing the read.
    bool missing = false;
    return ReadReferences(
        path,
        [&](const ReferenceLine& line) {
            if (line.record == ReferenceRecord::Reference)
                (*references)[FillingKey{line.port, line.address, line.nozzle, line.fillingTime}] = line;
            return true;
        },
        [](long, const char*, const std::string&, const std::string&) {}, &missing, reason);
}

}  // namespace

long long LocalDay(std::time_t t)
{
    long long day = 0;
    // The day number of the first ten characters of the local ISO time; 0 when they do not parse.
    return ParseIsoDate(IsoLocalTime(t).substr(0, 10), &day) ? day : 0;
}

CertificateState CertificateOn(const ReferenceStandard& standard, long long day)
{
    // NotGiven only when no standard is named and no end date is typed; a date that is given must
    // parse.
    if (!standard.Given() && standard.validUntil.empty())
        return CertificateState::NotGiven;
    long long until = 0;
    if (!ParseIsoDate(standard.validUntil, &until))
        return CertificateState::Unreadable;
    // The strict comparison keeps a certificate valid through its last day; it is expired only
    // from the day after.
    return until < day ? CertificateState::Expired : CertificateState::Valid;
}

ReferenceTake TakeReference(const VerificationFiles& files, const ReferenceRequest& request, ReferenceLine* taken,
                            std::string* reason)
{
    // The steps run in order: the value, the certificate, the events, the last filling, a repeat,
    // an empty filling, then the append. Each refusal returns before any later step, so nothing is
    // written.
    long long referenceMl = 0;
    if (!ParseReferenceLitres(request.litres, &referenceMl))
        return ReferenceTake::BadValue;
    const ReferenceStandard& standard = request.settings.standard;
    switch (CertificateOn(standard, LocalDay(request.now))) {
    case CertificateState::Expired:
        *reason = standard.validUntil;
        return ReferenceTake::CertificateExpired;
    case CertificateState::Unreadable:
        *reason = standard.validUntil;
        return ReferenceTake::CertificateUnreadable;
    case CertificateState::NotGiven:
    case CertificateState::Valid:
        break;
    }
    ReportData data;
    if (!ReadEvents(files, request.address, &data, reason))
        return ReferenceTake::FilesUnreadable;
    // The nozzle's last finished filling, of that port and address when they are named.
    const ReportController* at = nullptr;
    const ReportEvent* last = nullptr;
    for (const ReportController& c : data.controllers) {
        // An empty request port searches every port at the address.
        if (!request.port.empty() && c.port != request.port)
            continue;
        for (const ReportNozzle& n : c.nozzles) {
            if (n.nozzle != request.nozzle)
                continue;
            for (const ReportEvent& e : n.events)
                if (e.kind == ReportEventKind::Filling && e.end == FillingEnd::Finished &&
                    (last == nullptr || e.instant >= last->instant)) {
                    last = &e;
                    at = &c;
                }
        }
    }
    if (last == nullptr)
        return ReferenceTake::NoFilling;
    ReferenceLine line;
    line.time = request.now;
    line.record = ReferenceRecord::Reference;
    line.port = at->port;
    line.address = at->address;
    line.nozzle = request.nozzle;
    line.fillingTime = last->time;
    line.volumeMl = last->volumeMl;
    line.referenceMl = referenceMl;
    line.mpeHundredths = request.settings.mpeHundredths;
    line.standard = standard;
    line.engineer = request.settings.engineer;
    std::map<FillingKey, ReferenceLine> references;
    if (!ReadReferenceKeys(files.references, &references, reason))
        return ReferenceTake::FilesUnreadable;
    // The same filling already has a reference: the line goes back for display, without error or
    // verdict, and nothing is appended.
    if (references.count(FillingKey{line.port, line.address, line.nozzle, line.fillingTime}) != 0) {
        *taken = line;
        return ReferenceTake::AlreadyTaken;
    }
    // A filling that recorded 0 ml has nothing to compare, so it is not recorded.
    if (line.volumeMl == 0) {
        *taken = line;
        return ReferenceTake::FillingShowedNothing;
    }
    line.errorHundredths = ErrorHundredths(line.volumeMl, line.referenceMl);
    line.within = WithinMpe(line.volumeMl, line.referenceMl, line.mpeHundredths);
    *taken = line;
    if (!AppendReference(files.references, line, reason))
        return ReferenceTake::NotWritten;
    return line.within ? ReferenceTake::Within : ReferenceTake::Outside;
}

AdjustmentFound FindAdjustment(const VerificationFiles& files, const std::string& port, int address, int nozzle,
                               Adjustment* adjustment, std::string* reason)
{
    ReportData data;
    std::map<FillingKey, ReferenceLine> references;
    if (!ReadEvents(files, address, &data, reason) || !ReadReferenceKeys(files.references, &references, reason))
        return AdjustmentFound::FilesUnreadable;
    // Every controller at that port and address (its kind is no part of who it is), in time order.
    std::vector<const ReportEvent*> events;
    // Controllers are matched on port and address alone, so one nozzle's history gathers across
    // kinds. The stable sort keeps equal instants in report order.
    for (const ReportController& c : data.controllers)
        if (c.port == port && c.address == address)
            for (const ReportNozzle& n : c.nozzles)
                if (n.nozzle == nozzle)
                    for (const ReportEvent& e : n.events)
                        events.push_back(&e);
    std::stable_sort(events.begin(), events.end(),
                     [](const ReportEvent* a, const ReportEvent* b) { return a->instant < b->instant; });
    std::vector<VerificationEvent> steps;
    for (const ReportEvent* e : events) {
        VerificationEvent v;
        // Any event that is not a write counts as a filling for the split; only a confirmed write
        // is marked confirmed.
        v.kind = e->kind == ReportEventKind::Write ? VerificationEventKind::Write : VerificationEventKind::Filling;
        v.confirmed = e->kind == ReportEventKind::Write && e->result == JournalResult::Confirmed;
        steps.push_back(v);
    }
    const NozzleSplit split = SplitNozzle(steps);
    std::vector<MeasuredFilling> measured;
    Adjustment found;
    // Only events after the index split.lastConfirmed count. With lastConfirmed 3, fillings from
    // event 4 on are measured, so references taken before the last confirmed write are left out.
    for (size_t i = static_cast<size_t>(split.lastConfirmed + 1); i < events.size(); ++i) {
        const ReportEvent& e = *events[i];
        if (e.kind != ReportEventKind::Filling || e.end != FillingEnd::Finished)
            continue;
        const auto r = references.find(FillingKey{port, address, nozzle, e.time});
        // A filling is measured only when it is finished, has a reference and showed a volume.
        if (r == references.end() || e.volumeMl == 0)
            continue;
        measured.push_back({e.volumeMl, r->second.referenceMl});
        // Events are in time order, so firstFilling is the earliest measured filling and
        // lastFilling the latest.
        if (found.firstFilling.empty())
            found.firstFilling = e.time;
        found.lastFilling = e.time;
    }
    // When AdjustmentThousandths gives no value from the measured pairs, *adjustment is left
    // untouched.
    if (!AdjustmentThousandths(measured, &found.thousandths))
        return AdjustmentFound::NoReferences;
    found.fillings = static_cast<int>(measured.size());
    found.value = ValueText(found.thousandths);
    *adjustment = found;
    return AdjustmentFound::Found;
}

bool RecordAdjustment(const VerificationFiles& files, const std::string& port, int address, int nozzle,
                      const Adjustment& adjustment, const VerificationSettings& settings, std::time_t now,
                      std::string* reason)
{
    ReferenceLine line;
    line.time = now;
    // An Adjustment record, which ReadReferenceKeys skips, so it never counts as the reference of
    // a filling. fillingTime holds the first filling used, lastFillingTime the last.
    line.record = ReferenceRecord::Adjustment;
    line.port = port;
    line.address = address;
    line.nozzle = nozzle;
    line.fillingTime = adjustment.firstFilling;
    line.lastFillingTime = adjustment.lastFilling;
    line.fillings = adjustment.fillings;
    line.value = adjustment.value;
    line.mpeHundredths = settings.mpeHundredths;
    line.standard = settings.standard;
    line.engineer = settings.engineer;
    return AppendReference(files.references, line, reason);
}

bool LastFinishedFillings(const VerificationFiles& files, const std::string& port, int address,
                          std::vector<LastFilling>* fillings, std::string* reason)
{
    // Cleared first, so a failed read leaves the list empty.
    fillings->clear();
    ReportData data;
    std::map<FillingKey, ReferenceLine> references;
    if (!ReadEvents(files, address, &data, reason) || !ReadReferenceKeys(files.references, &references, reason))
        return false;
    // The same nozzle may stand under several kinds at one port and address: the latest filling counts.
    std::map<int, std::pair<long long, LastFilling>> last;
    for (const ReportController& c : data.controllers) {
        if (c.port != port || c.address != address)
            continue;
        for (const ReportNozzle& n : c.nozzles)
            for (const ReportEvent& e : n.events) {
                if (e.kind != ReportEventKind::Filling || e.end != FillingEnd::Finished)
                    continue;
                const auto kept = last.find(n.nozzle);
                // Using > lets a filling at the same instant replace the one kept, so the last one
                // read wins ties across kinds.
                if (kept != last.end() && kept->second.first > e.instant)
                    continue;
                LastFilling f;
                f.nozzle = n.nozzle;
                f.fillingTime = e.time;
                f.volumeMl = e.volumeMl;
                const auto r = references.find(FillingKey{port, address, n.nozzle, e.time});
                f.referenced = r != references.end();
                if (f.referenced)
                    f.reference = r->second;
                last[n.nozzle] = {e.instant, f};
            }
    }
    // The std::map orders the result by nozzle number, one entry per nozzle that has a finished
    // filling.
    for (const auto& [nozzle, kept] : last)
        fillings->push_back(kept.second);
    return true;
}

AdjustmentTaken TakeAdjustment(const VerificationFiles& files, const std::string& port, int address, int nozzle,
                               const VerificationSettings& settings, std::time_t now, Adjustment* adjustment,
                               std::string* reason)
{
    switch (FindAdjustment(files, port, address, nozzle, adjustment, reason)) {
    case AdjustmentFound::NoReferences:
        return AdjustmentTaken::NoReferences;
    case AdjustmentFound::FilesUnreadable:
        return AdjustmentTaken::FilesUnreadable;
    case AdjustmentFound::Found:
        break;
    }
    // A value outside 5 to 20 is skipped by the write as a typed one is, and so is never recorded as taken.
    double x = 0;
    const char* alert = nullptr;
    // The same check a typed value gets; its alert text is not used here.
    if (!EnteredValue(adjustment->value, 0, &x, &alert))
        return AdjustmentTaken::OutOfRange;
    // Recorded only after the range check, so a refused value leaves the references file
    // unchanged.
    if (!RecordAdjustment(files, port, address, nozzle, *adjustment, settings, now, reason))
        return AdjustmentTaken::RecordFailed;
    return AdjustmentTaken::Taken;
}
