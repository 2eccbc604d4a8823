// The calibration report's reading of the journal and the test fillings record: the input split into the two
// files (and a period and an address from its front), read by ReadReport and laid out by ReportPage. Checks
// that every line is either taken, left out by the period or address, or counted as unreadable (at most
// kReportUnreadListed kept, each with its reason); that the events of a nozzle are in time order, inside the
// period and at the address; that the counts agree with the events; and that the page is one whole page.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "scratch_file.h"
#include "settings/report.h"

namespace {

long Lines(const std::string& text)
{
    long n = 0;
    for (char c : text)
        n += c == '\n' ? 1 : 0;
    return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider in(bytes, size);
    ReportRequest request;
    static const char* const kDates[] = {"", "2026-03-01", "2026-03-02", "2026-12-31"};
    request.from = kDates[in.ConsumeIntegralInRange<int>(0, 3)];
    request.to = kDates[in.ConsumeIntegralInRange<int>(0, 3)];
    request.address = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int>(1, 255);
    const bool headers = in.ConsumeBool();
    std::string journal = in.ConsumeRandomLengthString(size);
    std::string fillings = in.ConsumeRemainingBytesAsString();
    if (headers) {
        journal = std::string(kJournalHeader) + "\n" + journal;
        fillings = std::string(kFillingsHeader) + "\n" + fillings;
    }
    request.journalPath =
        WriteScratchFile("journal.csv", reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
    request.fillingsPath =
        WriteScratchFile("fillings.csv", reinterpret_cast<const uint8_t*>(fillings.data()), fillings.size());

    ReportData data;
    std::string reason;
    if (!ReadReport(request, &data, &reason))
        __builtin_trap();
    if (!data.journal.found || !data.fillings.found || data.journal.lines != Lines(journal) ||
        data.fillings.lines != Lines(fillings))
        __builtin_trap();
    if (data.unread.size() > kReportUnreadListed || data.unreadCount < static_cast<long>(data.unread.size()) ||
        (data.unreadCount > 0) != !data.unread.empty())
        __builtin_trap();
    for (const ReportUnreadLine& u : data.unread)
        if (std::strlen(u.why) == 0 || u.line < 1 || (u.file != request.journalPath && u.file != request.fillingsPath))
            __builtin_trap();
    int fillingCount = 0;
    int writeCount = 0;
    long taken = 0;
    for (const ReportController& c : data.controllers) {
        if (request.address != 0 && c.address != request.address)
            __builtin_trap();
        for (const ReportNozzle& n : c.nozzles) {
            if (n.nozzle < 1 || n.nozzle > 8 || n.events.empty())
                __builtin_trap();
            for (size_t k = 0; k < n.events.size(); ++k) {
                const ReportEvent& e = n.events[k];
                const std::string date = e.time.substr(0, 10);
                if ((!request.from.empty() && date < request.from) || (!request.to.empty() && date > request.to))
                    __builtin_trap();
                if (k > 0 && e.instant < n.events[k - 1].instant)
                    __builtin_trap();
                (e.kind == ReportEventKind::Filling ? fillingCount : writeCount) += 1;
                ++taken;
            }
        }
    }
    if (fillingCount != data.fillingCount || writeCount != data.writeCount)
        __builtin_trap();
    // Each line taken, left out, the header or unreadable: never more taken and unreadable than there are lines.
    if (taken + data.unreadCount > data.journal.lines + data.fillings.lines)
        __builtin_trap();
    const std::string page = ReportPage(request, data);
    const std::string end = "</body>\n</html>\n";
    if (page.compare(0, 15, "<!DOCTYPE html>") != 0 || page.size() < end.size() ||
        page.compare(page.size() - end.size(), end.size(), end) != 0)
        __builtin_trap();
    return 0;
}
