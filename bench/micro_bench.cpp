// Micro benchmarks of the hot pieces: catalogue lookups, settings files, the port's receive ring, the checksum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "ports/port.h"
#include "protocol/frames.h"
#include "settings/ini_reader.h"
#include "settings/ini_writer.h"
#include "support/catalogue.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCatalogueKeys = 10000;
constexpr size_t kReaderFileBytes = 5u << 20;
constexpr size_t kWriterFileBytes = 50u << 20;
constexpr size_t kRingChunk = 4096;

fs::path scratch;
std::vector<std::string> catalogueKeys;
std::vector<std::string> missingKeys;
fs::path readerFile;
fs::path writerFile;

// What the 50 MB insert measured, for the summary after the table.
constexpr long kGoalInsertGrowthKb = 1024;
long insertGrowthKb = -1;
long insertBaselineKb = -1;

std::string CatalogueKey(int i)
{
    char key[64];
    std::snprintf(key, sizeof key, "Operator text number %05d of the window", i);
    return key;
}

// 10,000 keys through msgfmt, as the build compiles the real catalogue.
bool MakeCatalogue()
{
    const fs::path po = scratch / "bench.po";
    {
        std::ofstream out(po);
        out << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
        for (int i = 0; i < kCatalogueKeys; ++i) {
            catalogueKeys.push_back(CatalogueKey(i));
            out << "msgid \"" << catalogueKeys.back() << "\"\n"
                << "msgstr \"Текст оператора номер " << i << "\"\n\n";
        }
    }
    // Keys without a translation that sort among those with one, so each lookup searches to the end.
    for (int i = 0; i < kCatalogueKeys; ++i)
        missingKeys.push_back(CatalogueKey(i) + ", not translated");
    // Looked up in an order unrelated to the file's.
    std::mt19937 shuffle(7);
    std::shuffle(catalogueKeys.begin(), catalogueKeys.end(), shuffle);
    const std::string command =
        std::string(DSPCAL_MSGFMT) + " -o '" + (scratch / "bench.mo").string() + "' '" + po.string() + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    return LoadCatalogue("bench.mo", scratch.c_str()) == 1;
}

// Sections of key lines until the file reaches size bytes; the first section is small, so a key
// inserted there moves everything after it.
void MakeSettingsFile(const fs::path& path, size_t size)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fprintf(out, "[General]\nPort=ttyUSB0\n");
    size_t written = 0;
    for (int section = 0; written < size; ++section) {
        written += static_cast<size_t>(std::fprintf(out, "[Section%04d]\n", section));
        for (int key = 0; key < 200 && written < size; ++key)
            written += static_cast<size_t>(
                std::fprintf(out, "Key%03d=value %d of section %d, with some text after it\n", key, key, section));
    }
    std::fclose(out);
}

long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length);
    }
    return -1;
}

// Starts the peak resident size afresh at the current size (Linux: "5" to clear_refs).
bool ResetPeakRss()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

void BM_TranslateFound(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Translate(catalogueKeys[i].c_str()));
        if (++i == catalogueKeys.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TranslateFound);

void BM_TranslateMissing(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Translate(missingKeys[i].c_str()));
        if (++i == missingKeys.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TranslateMissing);

void BM_IniReaderLoad5MB(benchmark::State& state)
{
    int32_t entries = 0;
    for (auto _ : state) {
        TIniReader reader;
        if (reader.Load(readerFile.c_str()) != 1)
            state.SkipWithError("Load failed");
        entries = reader.EntryCount();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(readerFile)));
    state.counters["entries"] = entries;
}
BENCHMARK(BM_IniReaderLoad5MB)->Unit(benchmark::kMillisecond);

// A new key near the start of a 50 MB file: everything after it moves. The writer must stream, so the
// resident size may grow by its buffers only.
void BM_IniWriteStringInsert50MB(benchmark::State& state)
{
    MakeSettingsFile(writerFile, kWriterFileBytes);
    const uintmax_t sizeBefore = fs::file_size(writerFile);
    const bool peakReset = ResetPeakRss();
    const long baseline = StatusKb("VmRSS:");
    int round = 0;
    for (auto _ : state) {
        const std::string key = "Inserted" + std::to_string(round++);
        if (IniWriteString(writerFile.c_str(), "General", key.c_str(), "a value of a new key") != 1)
            state.SkipWithError("IniWriteString failed");
    }
    const long peak = StatusKb("VmHWM:");
    // The figure counts only if the keys really went in at the top and the rest of the file moved on.
    std::ifstream check(writerFile);
    std::string head(200, '\0');
    check.read(&head[0], static_cast<std::streamsize>(head.size()));
    if (head.find("Inserted0=") == std::string::npos || fs::file_size(writerFile) <= sizeBefore)
        state.SkipWithError("the inserted keys are not at the start of the file");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(writerFile)));
    if (peakReset) {
        state.counters["rss_growth_kB"] = static_cast<double>(peak - baseline);
        insertGrowthKb = std::max(insertGrowthKb, peak - baseline);
        insertBaselineKb = baseline;
    } else {
        state.SkipWithError("cannot reset the peak resident size (/proc/self/clear_refs)");
    }
    state.counters["baseline_rss_kB"] = static_cast<double>(baseline);
    fs::remove(writerFile);
}
BENCHMARK(BM_IniWriteStringInsert50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Bytes from the far end of a pseudo-terminal into the ring and out through PortRead, one 4 KB burst at a time.
void BM_PortRingThroughput(benchmark::State& state)
{
    const int readSize = static_cast<int>(state.range(0));
    int master = -1, slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    close(slave);
    const fs::path dev = scratch / "dev";
    fs::create_directories(dev);
    fs::remove(dev / "ttyBENCH0");
    fs::create_symlink(slaveName, dev / "ttyBENCH0");
    setenv("DSPCAL_DEV_DIR", dev.c_str(), 1);
    PortSystemStart();
    uint16_t port = 0;
    if (PortOpen(&port, "ttyBENCH0") != 0) {
        state.SkipWithError("PortOpen failed");
        PortSystemStop();
        close(master);
        return;
    }
    std::vector<uint8_t> chunk(kRingChunk);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> got(static_cast<size_t>(readSize));
    for (auto _ : state) {
        size_t sent = 0;
        while (sent < chunk.size()) {
            const ssize_t put = write(master, chunk.data() + sent, chunk.size() - sent);
            if (put > 0)
                sent += static_cast<size_t>(put);
        }
        size_t received = 0;
        while (received < chunk.size()) {
            const int want = static_cast<int>(std::min<size_t>(static_cast<size_t>(readSize), chunk.size() - received));
            if (PortBytesAvailable(port) >= want && PortRead(port, got.data(), want) == 1)
                received += static_cast<size_t>(want);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRingChunk));
    PortClose(port);
    PortSystemStop();
    close(master);
    unsetenv("DSPCAL_DEV_DIR");
}
BENCHMARK(BM_PortRingThroughput)->Arg(8)->Arg(256)->Arg(4096);

void BM_FrameChecksum(benchmark::State& state)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(FrameChecksum(bytes.data(), static_cast<int>(bytes.size())));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_FrameChecksum)->Arg(7)->Arg(255);

}  // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/dspcal-micro-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    scratch = pattern;
    // The port system writes its log to the working directory.
    fs::current_path(scratch);
    readerFile = scratch / "reader.ini";
    writerFile = scratch / "writer.ini";
    int status = 1;
    if (!MakeCatalogue()) {
        std::fprintf(stderr, "micro_bench: could not build and load the 10,000-key catalogue\n");
    } else {
        MakeSettingsFile(readerFile, kReaderFileBytes);
        benchmark::Initialize(&argc, argv);
        if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            status = 0;
            if (insertGrowthKb >= 0) {
                std::printf("\n%-34s %ld kB above a baseline of %ld kB   %s\n", "50 MB insert, resident growth",
                            insertGrowthKb, insertBaselineKb,
                            insertGrowthKb < kGoalInsertGrowthKb ? "[goal < 1 MB met]" : "[goal < 1 MB NOT met]");
            }
        }
    }
    fs::current_path("/");
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
