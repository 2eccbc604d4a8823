// The calibration report over a large working folder: 10,000 journal lines and 10,000 test fillings (years of
// a busy station), each finished filling with its reading of the reference standard, spread over four
// controllers of eight nozzles, read, verified (as found, as left, verdicts) and laid out as one page. Prints the
// median time of each part and of the whole, against the goal of half a second for the whole. Then the peak
// memory of the whole report over 100 MB of journal, once of readable lines and once of unreadable ones, each
// made in a child process of its own so that its peak is its alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/fillings.h"
#include "settings/journal.h"
#include "settings/references.h"
#include "settings/report.h"
#include "settings/verification.h"

namespace {

constexpr int kLines = 10000;
constexpr int kRuns = 7;
constexpr double kGoalSeconds = 0.5;

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void MakeFiles(const std::string& dir)
{
    const std::time_t start = 1767225600;  // 2026-01-01
    std::ofstream journal(dir + "/" + kJournalFileName, std::ios::binary);
    std::ofstream fillings(dir + "/" + kFillingsFileName, std::ios::binary);
    std::ofstream references(dir + "/" + kReferencesFileName, std::ios::binary);
    references << kReferencesHeader << "\n";
    journal << kJournalHeader << "\n";
    fillings << kFillingsHeader << "\n";
    for (int k = 0; k < kLines; ++k) {
        const int controller = k % 4;
        const int nozzle = k / 4 % 8 + 1;
        FillingRecord f;
        f.time = start + k * 600;
        f.port = "ttyUSB" + std::to_string(controller);
        f.address = controller + 1;
        f.kind = controller % 3;
        f.ident = f.kind == 2 ? "UTRK HIA-2.07 CNG" : "";
        f.nozzle = nozzle;
        f.doseMl = 10000;
        f.volumeMl = static_cast<uint32_t>(9500 + (k * 37) % 1000);
        f.end = k % 23 == 0 ? FillingEnd::Stopped : k % 97 == 0 ? FillingEnd::NoAnswer : FillingEnd::Finished;
        fillings << FillingLine(f);
        if (f.end == FillingEnd::Finished) {
            ReferenceLine r;
            r.time = f.time + 60;
            r.port = f.port;
            r.address = f.address;
            r.nozzle = f.nozzle;
            r.fillingTime = IsoLocalTime(f.time);
            r.volumeMl = f.volumeMl;
            r.referenceMl = 9700 + (k * 53) % 600;
            r.errorHundredths = ErrorHundredths(r.volumeMl, r.referenceMl);
            r.mpeHundredths = 150;
            r.within = WithinMpe(r.volumeMl, r.referenceMl, 150);
            r.standard = {"Scale 60", "S-1", "C-9", "2027-12-31"};
            r.engineer = "I. Petrov";
            references << ReferenceCsvLine(r);
        }
        JournalEntry e;
        e.time = f.time + 300;
        e.port = f.port;
        e.address = std::to_string(f.address);
        e.kind = f.kind;
        e.ident = f.ident;
        e.nozzle = nozzle;
        e.oldCoefficient = "1.000000";
        e.newCoefficient = k % 51 == 0 ? "" : "1.050420";
        e.oldCounter = f.kind == 0 ? -1 : k % 60000;
        e.newCounter = f.kind == 0 || k % 51 == 0 ? -1 : k % 60000 + 1;
        e.measuredLitres = k % 2 == 0 ? "9.52" : "";
        e.result = k % 51 == 0 ? JournalResult::Failed : k % 17 == 0 ? JournalResult::NotConfirmed
                                                                       : JournalResult::Confirmed;
        journal << JournalLine(e);
    }
}

constexpr long long kPeakJournalBytes = 100LL << 20;

// A journal of about 100 MB: readable lines of eight nozzles, or lines too long to read.
void MakeLargeJournal(const std::string& path, bool readable)
{
    std::ofstream journal(path, std::ios::binary);
    journal << kJournalHeader << "\n";
    const std::string damaged(5000, 'x');
    long long written = 0;
    for (long k = 0; written < kPeakJournalBytes; ++k) {
        std::string line = damaged + "\n";
        if (readable) {
            JournalEntry e;
            e.time = 1767225600 + k * 60;
            e.port = "ttyUSB0";
            e.address = "1";
            e.kind = 1;
            e.nozzle = static_cast<int>(k % 8) + 1;
            e.oldCoefficient = "1.000000";
            e.newCoefficient = "1.050420";
            e.oldCounter = k % 60000;
            e.newCounter = k % 60000 + 1;
            e.measuredLitres = k % 2 == 0 ? "9.52" : "";
            e.result = JournalResult::Confirmed;
            line = JournalLine(e);
        }
        journal << line;
        written += static_cast<long long>(line.size());
    }
}

// The report over request in a child process: its peak resident memory in megabytes, -1 when it failed.
double ReportPeakMegabytes(const ReportRequest& request, const std::string& out)
{
    const pid_t pid = fork();
    if (pid == 0) {
        ReportData data;
        std::string reason;
        const bool made = WriteReport(request, out, &data, &reason);
        if (!made)
            std::fprintf(stderr, "report_bench: %s\n", reason.c_str());
        _exit(made ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main()
{
    const std::string dir = (std::filesystem::temp_directory_path() / "dspcal-report-bench").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    MakeFiles(dir);
    ReportRequest request;
    request.journalPath = dir + "/" + kJournalFileName;
    request.fillingsPath = dir + "/" + kFillingsFileName;
    request.referencesPath = dir + "/" + kReferencesFileName;
    const std::string out = dir + "/report.html";

    std::vector<double> reads, pages, wholes;
    size_t pageBytes = 0;
    int referenced = 0;
    for (int run = 0; run < kRuns; ++run) {
        ReportData data;
        std::string reason;
        auto t = std::chrono::steady_clock::now();
        if (!ReadReport(request, &data, &reason)) {
            std::fprintf(stderr, "report_bench: %s\n", reason.c_str());
            return 1;
        }
        reads.push_back(Seconds(t));
        t = std::chrono::steady_clock::now();
        pageBytes = ReportPage(request, data).size();
        pages.push_back(Seconds(t));
        t = std::chrono::steady_clock::now();
        if (!WriteReport(request, out, &data, &reason)) {
            std::fprintf(stderr, "report_bench: %s\n", reason.c_str());
            return 1;
        }
        wholes.push_back(Seconds(t));
        referenced = data.referenced;
        if (data.writeCount != kLines || data.fillingCount != kLines || data.referenced == 0) {
            std::fprintf(stderr, "report_bench: %d writes and %d fillings read, %d each expected\n", data.writeCount,
                         data.fillingCount, kLines);
            return 1;
        }
    }
    const double whole = Median(wholes);
    std::printf("report over %d journal lines and %d test fillings (4 controllers x 8 nozzles), median of %d runs:\n",
                kLines, kLines, kRuns);
    std::printf("  with %d readings of the reference standard, verified at 1.50 %%\n", referenced);
    std::printf("  read the three files and verify  %7.1f ms\n", Median(reads) * 1000);
    std::printf("  lay out the page    %7.1f ms (%.1f MB)\n", Median(pages) * 1000, pageBytes / 1e6);
    std::printf("  whole (read, page hashed for its identity, page written)  %7.1f ms  goal < %.0f ms: %s\n", whole * 1000, kGoalSeconds * 1000,
                whole < kGoalSeconds ? "met" : "NOT met");
    for (bool readable : {true, false}) {
        MakeLargeJournal(request.journalPath, readable);
        const double peak = ReportPeakMegabytes(request, out);
        if (peak < 0)
            return 1;
        std::printf("  peak memory over %lld MB of %s journal lines  %7.1f MB\n", kPeakJournalBytes >> 20,
                    readable ? "readable" : "unreadable", peak);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
