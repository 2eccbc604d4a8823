// dspctl totals, backup and compare as programs against the simulator on a pseudo-terminal: the frames they
// send (reads only: not one byte that writes), what the backup file holds, what compare names, and that a read
// that fails part-way leaves no file and an older one as it was.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctl/json_reader.h"
#include "dspctl_test_support.h"
#include "sim/sim.h"
#include "window_test_support.h"

namespace {

using namespace windowtest;
using namespace dspctltest;

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Hex(const Bytes& bytes)
{
    std::string text = sim::HexBytes(bytes);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The totals request of one nozzle: its select alone, with the channel in the command.
Expected TotalsRequest(uint8_t address, int channel)
{
    return {sim::ExchangeType::Totals, Select(address, static_cast<uint8_t>(0x70 | channel))};
}

// What totals reads: the kind byte (and a kind 2's status block), the main settings; then each nozzle's total.
std::vector<Expected> TotalsRead(int kind, int nozzles)
{
    std::vector<Expected> want = {Read(1, 2, 0x24, 1)};
    if (kind == 2)
        want.push_back(StatusRequest(1));
    const int settingsLength[] = {16, 32, 40};
    want.push_back(Read(1, 0, 0x3100, 1));
    want.push_back(Read(1, 0, 0x3101, settingsLength[kind]));
    for (int channel = 1; channel <= nozzles; ++channel)
        want.push_back(TotalsRequest(1, channel));
    return want;
}

// What backup (and compare with the controller) reads: "Read.." as the window reads it, then the totals.
std::vector<Expected> BackupRead(int kind, int nozzles)
{
    std::vector<Expected> want = FullRead(kind, nozzles);
    for (int channel = 1; channel <= nozzles; ++channel)
        want.push_back(TotalsRequest(1, channel));
    return want;
}

// The default controller's totals in ml (sim/config.cpp), and the 8-digit numbers it reports for them.
const char* const kTotalDigits[] = {"01234567", "00987654", "00456789", "00000023"};

// Nothing that changes the controller went out: block reads, status, identification and totals only.
void ExpectOnlyReads(const std::vector<sim::Exchange>& transcript)
{
    for (const sim::Exchange& e : transcript) {
        const bool reads = e.type == sim::ExchangeType::BlockRead || e.type == sim::ExchangeType::Status ||
                           e.type == sim::ExchangeType::Ident || e.type == sim::ExchangeType::Totals;
        EXPECT_TRUE(reads) << sim::Describe(e);
        EXPECT_FALSE(e.malformed) << sim::Describe(e);
    }
}

json::Value ParsedBackup(const std::string& path)
{
    json::Value v;
    std::string reason;
    EXPECT_TRUE(json::ParseFile(path, &v, &reason)) << reason;
    return v;
}

const json::Value& Field(const json::Value& object, const char* key)
{
    static const json::Value missing;
    const json::Value* v = object.Find(key);
    EXPECT_NE(v, nullptr) << "no field " << key;
    return v != nullptr ? *v : missing;
}

long long Number(const json::Value& object, const char* key)
{
    long long n = -1;
    EXPECT_TRUE(Field(object, key).Integer(0, 1LL << 40, &n)) << key << " = " << Field(object, key).text;
    return n;
}

class DspctlBackupTest : public DspctlCase {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    template <typename F>
    auto WithController(F&& f)
    {
        return simulator->WithController(std::forward<F>(f));
    }
};

TEST_F(DspctlBackupTest, TotalsGivesEachNozzlesNumberAndANozzleThatDoesNotAnswerExitsTwo)
{
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Serve(SimulatedController(kind));
        const Outcome text = Run({"totals"});
        EXPECT_EQ(text.code, 0) << text.err;
        EXPECT_EQ(text.out, std::string("nozzle 1: ") + kTotalDigits[0] + "\nnozzle 2: " + kTotalDigits[1] +
                                "\nnozzle 3: " + kTotalDigits[2] + "\nnozzle 4: " + kTotalDigits[3] + "\n");
        ExpectTranscript(simulator->Transcript(), TotalsRead(kind, 4));
        simulator.reset();
    }

    // Nozzle 2's total does not come: the others are still asked for and shown, and the exit code says so.
    Serve(SimulatedController(1));
    sim::Fault silent;
    silent.kind = sim::FaultKind::NoReply;
    silent.on = sim::Mask(sim::ExchangeType::Totals);
    silent.skip = 1;
    simulator->ScriptFault(silent);
    const Outcome json = Run({"totals", "--json"});
    EXPECT_EQ(json.code, 2) << json.err;
    EXPECT_EQ(json.out, "{\"nozzle_count\":4,\"totals\":[{\"nozzle\":1,\"read\":true,\"total\":1234567},"
                        "{\"nozzle\":2,\"read\":false},{\"nozzle\":3,\"read\":true,\"total\":456789},"
                        "{\"nozzle\":4,\"read\":true,\"total\":23}]}\n");
    EXPECT_NE(json.err.find("nozzle 2 total could not be read"), std::string::npos) << json.err;
    ExpectTranscript(simulator->Transcript(), TotalsRead(1, 4));

    simulator->ClearTranscript();
    simulator->ScriptFault(silent);
    const Outcome text = Run({"totals"});
    EXPECT_EQ(text.code, 2);
    EXPECT_NE(text.out.find("nozzle 2: not read\nnozzle 3: 00456789\n"), std::string::npos) << text.out;
}

TEST_F(DspctlBackupTest, BackupHoldsEveryFieldAsTheControllerGaveIt)
{
    const Outcome version = Run({"--version"});
    ASSERT_EQ(version.code, 0);
    const std::string programVersion = version.out.substr(7, version.out.size() - 8);  // "dspctl X\n"
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const sim::ControllerConfig config = SimulatedController(kind);
        Serve(config);
        const Outcome o = Run({"backup", "--out", "visit.json"});
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_NE(o.out.find("visit.json"), std::string::npos) << o.out;
        ExpectTranscript(simulator->Transcript(), BackupRead(kind, 4));
        ExpectOnlyReads(simulator->Transcript());
        EXPECT_FALSE(std::filesystem::exists(Path("visit.json.tmp")));

        const json::Value b = ParsedBackup(Path("visit.json"));
        ASSERT_EQ(b.type, json::Type::Object);
        EXPECT_EQ(Field(b, "format").text, "dspctl backup");
        EXPECT_EQ(Number(b, "format_version"), 1);
        // Local time with its offset, as the journal writes it: 2026-12-13T14:05:09+03:00.
        const std::string when = Field(b, "when").text;
        ASSERT_EQ(when.size(), 25u) << when;
        EXPECT_EQ(when[10], 'T');
        EXPECT_TRUE(when[19] == '+' || when[19] == '-') << when;
        EXPECT_EQ(Field(b, "port").text, "ttyUSB0");
        EXPECT_EQ(Number(b, "address"), 1);
        EXPECT_EQ(Field(b, "program_version").text, programVersion);
        const int identByte = WithController([](sim::Controller& c) { return static_cast<int>(c.IdentByte()); });
        EXPECT_EQ(Number(b, "ident_byte"), identByte);
        if (kind == 2)
            EXPECT_EQ(Field(b, "identification").text, "HIA-2.07");
        else
            EXPECT_EQ(Field(b, "identification").type, json::Type::Null);
        EXPECT_EQ(Number(b, "kind"), kind);
        EXPECT_EQ(Number(b, "sides"), 1);
        EXPECT_EQ(Number(b, "side"), 1);
        EXPECT_EQ(Number(b, "nozzle_count"), 4);

        const int length = simulator->ReadMemory(0, 0x3100, 1)[0];
        EXPECT_EQ(Field(b, "main_settings").text, Hex(simulator->ReadMemory(0, 0x3101, static_cast<size_t>(length))));
        EXPECT_EQ(Number(b, "main_settings_length"), length);
        if (kind == 2) {
            EXPECT_EQ(Field(b, "main_settings_checksum").type, json::Type::Null);
        } else {
            EXPECT_EQ(Field(b, "main_settings_checksum").type, json::Type::Bool);
            EXPECT_TRUE(Field(b, "main_settings_checksum").boolean);
        }

        const Bytes counter = simulator->ReadMemory(0, 0x4000, 6);
        EXPECT_EQ(Field(b, "common_counter_record").text, Hex(counter));
        EXPECT_EQ(Number(b, "common_counter"), 27);
        if (kind == 0)
            EXPECT_EQ(Field(b, "common_counter_date").type, json::Type::Null);
        else
            EXPECT_EQ(Field(b, "common_counter_date").text, "14.03.24");

        const Bytes password = kind == 2 ? simulator->ReadMemory(2, 0x02, 16) : simulator->ReadMemory(0, 0x5300, 16);
        EXPECT_EQ(Field(b, "password_state").text, Hex(password));
        EXPECT_EQ(Field(b, "password_asked").type, json::Type::Bool);
        EXPECT_TRUE(Field(b, "password_asked").boolean);

        const json::Value& nozzles = Field(b, "nozzles");
        ASSERT_EQ(nozzles.items.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("nozzle " + std::to_string(i + 1));
            const json::Value& n = nozzles.items[static_cast<size_t>(i)];
            EXPECT_EQ(Number(n, "nozzle"), i + 1);
            const uint32_t address = kind == 2 ? (0x10u + 2u * static_cast<uint32_t>(i)) << 8
                                               : (0x10u + static_cast<uint32_t>(i)) << 8;
            EXPECT_EQ(Field(n, "record").text, Hex(simulator->ReadMemory(0, address, kind == 2 ? 15 : 19)));
            const uint64_t raw = WithController([i](sim::Controller& c) { return c.CoefficientRaw(0, i); });
            EXPECT_EQ("* " + Field(n, "coefficient").text, windowtest::CoefficientText(raw))
                << "six decimals, as the window";
            const int changes = WithController([i](sim::Controller& c) { return static_cast<int>(c.ChangeCounter(0, i)); });
            if (kind == 0)
                EXPECT_EQ(Field(n, "change_counter").type, json::Type::Null);
            else
                EXPECT_EQ(Number(n, "change_counter"), changes);
            if (kind == 2)
                EXPECT_EQ(Field(n, "pulses_per_litre").type, json::Type::Null);
            else
                EXPECT_EQ(Number(n, "pulses_per_litre"), config.nozzle[0][static_cast<size_t>(i)].pulsesPerLitre);
            EXPECT_EQ(Number(n, "total"), std::atoll(kTotalDigits[i]));
        }
        simulator.reset();
    }
}

TEST_F(DspctlBackupTest, CompareNamesTheCoefficientChangedBehindItsBackAndNothingElse)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Serve(SimulatedController(kind));
        ASSERT_EQ(Run({"backup", "--out", "before.json"}).code, 0);

        // A backup is the same as itself, and as the controller it was made of.
        const Outcome same = Run({"compare", "before.json", "before.json"});
        EXPECT_EQ(same.code, 0) << same.err;
        EXPECT_EQ(same.out, "");
        simulator->ClearTranscript();
        const Outcome live = Run({"compare", "before.json", "--port", "ttyUSB0"});
        EXPECT_EQ(live.code, 0) << live.err << live.out;
        EXPECT_EQ(live.out, "");
        ExpectTranscript(simulator->Transcript(), BackupRead(kind, 4));

        // Someone changes nozzle 2's coefficient on the controller itself: only its coefficient bytes.
        const uint32_t record = kind == 2 ? 0x1200 : 0x1100;
        const uint64_t before = WithController([](sim::Controller& c) { return c.CoefficientRaw(0, 1); });
        const uint64_t after = before + before / 20;
        Bytes low = {static_cast<uint8_t>(after), static_cast<uint8_t>(after >> 8), static_cast<uint8_t>(after >> 16),
                     static_cast<uint8_t>(after >> 24)};
        WithController([&](sim::Controller& c) {
            c.Store(0, record, low.data(), low.size());
            const uint8_t whole = static_cast<uint8_t>(after >> 32);
            c.Store(0, record + (kind == 2 ? 11 : 4), &whole, 1);
        });
        ASSERT_EQ(WithController([](sim::Controller& c) { return c.CoefficientRaw(0, 1); }), after);
        const std::string line = "nozzle 2 coefficient: A " + windowtest::CoefficientText(before).substr(2) + "; B " +
                                 windowtest::CoefficientText(after).substr(2) + "\n";

        simulator->ClearTranscript();
        const Outcome changed = Run({"compare", "before.json", "--port", "ttyUSB0"});
        EXPECT_EQ(changed.code, 5) << changed.err;
        EXPECT_EQ(changed.out, line);
        ExpectTranscript(simulator->Transcript(), BackupRead(kind, 4));

        ASSERT_EQ(Run({"backup", "--out", "after.json"}).code, 0);
        const Outcome files = Run({"compare", "before.json", "after.json"});
        EXPECT_EQ(files.code, 5) << files.err;
        EXPECT_EQ(files.out, line);
        const Outcome json = Run({"compare", "before.json", "after.json", "--json"});
        EXPECT_EQ(json.code, 5);
        EXPECT_EQ(json.out, "{\"same_controller\":true,\"equal\":false,\"differences\":[{\"what\":\"nozzle 2 "
                            "coefficient\",\"a\":\"" + windowtest::CoefficientText(before).substr(2) + "\",\"b\":\"" +
                                windowtest::CoefficientText(after).substr(2) + "\"}]}\n");
        ExpectOnlyReads(simulator->Transcript());
        EXPECT_EQ(WithController([](sim::Controller& c) { return c.commits; }), 0u);
        simulator.reset();
    }
}

TEST_F(DspctlBackupTest, CompareNamesAnotherControllerFirstAndRawBytesByOffset)
{
    Serve(SimulatedController(1));
    ASSERT_EQ(Run({"backup", "--out", "one.json"}).code, 0);
    // The same controller later: a sale moved nozzle 1's total, and bytes no named field covers have changed.
    const uint8_t counterByte = simulator->ReadMemory(0, 0x4000, 1)[0];
    const uint8_t recordByte = simulator->ReadMemory(0, 0x1010, 1)[0];
    WithController([&](sim::Controller& c) {
        c.NozzleAt(0, 0)->totalMl += 5000;
        const uint8_t changed[] = {static_cast<uint8_t>(counterByte ^ 0x5A), static_cast<uint8_t>(recordByte ^ 0x5A)};
        c.Store(0, 0x4000, &changed[0], 1);
        c.Store(0, 0x1010, &changed[1], 1);
    });
    ASSERT_EQ(Run({"backup", "--out", "two.json"}).code, 0);
    const Outcome later = Run({"compare", "one.json", "two.json"});
    EXPECT_EQ(later.code, 5);
    char bytes[160];
    std::snprintf(bytes, sizeof bytes, "common counter record byte 0: A %02X; B %02X\nnozzle 1 record byte 16: A %02X; B %02X\n",
                  counterByte, counterByte ^ 0x5A, recordByte, recordByte ^ 0x5A);
    EXPECT_EQ(later.out, std::string(bytes) + "nozzle 1 total: A 01234567; B 01235067\n");
    simulator.reset();

    // Another controller: a kind 2 one. That is said first; its values follow.
    Serve(SimulatedController(2));
    const Outcome other = Run({"compare", "one.json", "--port", "ttyUSB0"});
    EXPECT_EQ(other.code, 5) << other.err;
    const std::string firstLine = other.out.substr(0, other.out.find('\n'));
    const long long identA = Number(ParsedBackup(Path("one.json")), "ident_byte");
    const int identB = WithController([](sim::Controller& c) { return static_cast<int>(c.IdentByte()); });
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "another controller: A kind 1, identification byte %02X, no identification text; B kind 2, "
                  "identification byte %02X, \"HIA-2.07\"",
                  static_cast<unsigned>(identA), static_cast<unsigned>(identB));
    EXPECT_EQ(firstLine, expected) << other.out;
    // Values that mean the same in both layouts are still compared; those one kind lacks say so.
    EXPECT_NE(other.out.find("\nnozzle 1 pulses per litre: A 250; B none\n"), std::string::npos) << other.out;
    ExpectOnlyReads(simulator->Transcript());
}

TEST_F(DspctlBackupTest, APartialReadWritesNoFileAndLeavesTheOldOne)
{
    struct Case {
        const char* name;
        sim::Fault fault;
        const char* says;
    };
    sim::Fault record;
    record.kind = sim::FaultKind::NoReply;
    record.on = sim::Mask(sim::ExchangeType::BlockRead);
    record.blockAddress = 0x1200;
    record.times = -1;
    sim::Fault total;
    total.kind = sim::FaultKind::NoReply;
    total.on = sim::Mask(sim::ExchangeType::Totals);
    total.skip = 3;
    sim::Fault password = record;
    password.blockAddress = 0x5300;
    sim::Fault head = record;
    head.blockAddress = 0x3101;
    const Case cases[] = {
        {"nozzle 3's record", record, "nozzle 3 record could not be read"},
        {"nozzle 4's total", total, "nozzle 4 total could not be read"},
        {"the password state", password, "the password state could not be read"},
        {"the main settings", head, "Error loading main settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(SimulatedController(1));
        WriteFile(Path("old.json"), "the backup of the last visit\n");
        simulator->ClearFaults();
        simulator->ScriptFault(c.fault);
        const Outcome o = Run({"backup", "--out", "old.json"});
        EXPECT_EQ(o.code, 2) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("nothing written to old.json"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(ReadFile(Path("old.json")), "the backup of the last visit\n");
        EXPECT_FALSE(std::filesystem::exists(Path("old.json.tmp")));
        ExpectOnlyReads(simulator->Transcript());

        simulator->ClearFaults();
        simulator->ScriptFault(c.fault);
        const Outcome fresh = Run({"backup", "--out", "new.json"});
        EXPECT_EQ(fresh.code, 2);
        EXPECT_FALSE(std::filesystem::exists(Path("new.json")));
        EXPECT_FALSE(std::filesystem::exists(Path("new.json.tmp")));

        // Nor is anything compared with a controller read in part.
        simulator->ClearFaults();
        ASSERT_EQ(Run({"backup", "--out", "good.json"}).code, 0);
        simulator->ScriptFault(c.fault);
        const Outcome compared = Run({"compare", "good.json", "--port", "ttyUSB0"});
        EXPECT_EQ(compared.code, 2) << compared.err;
        EXPECT_EQ(compared.out, "");
        simulator.reset();
    }

    // A folder that cannot take the file: nothing is even read.
    Serve(SimulatedController(1));
    const Outcome nowhere = Run({"backup", "--out", "no/such/folder/b.json"});
    EXPECT_EQ(nowhere.code, 2) << nowhere.err;
    EXPECT_NE(nowhere.err.find("cannot write the backup"), std::string::npos) << nowhere.err;
    EXPECT_EQ(simulator->ExchangeCount(), 0u);
}

// A backup ended by a signal while it reads leaves the last backup as it was and no temporary file beside it.
// One killed outright cannot clean up: its temporary file is taken over by the next backup of the name, which
// leaves none either, whether it fails or not.
TEST_F(DspctlBackupTest, AnInterruptedBackupLeavesNoTemporaryFile)
{
    Serve(SimulatedController(1));
    // Each read of nozzle 3's record goes unanswered: the read takes a while, ample time for the signal.
    sim::Fault slow;
    slow.kind = sim::FaultKind::NoReply;
    slow.on = sim::Mask(sim::ExchangeType::BlockRead);
    slow.blockAddress = 0x1200;
    slow.times = -1;
    const std::string old = "the backup of the last visit\n";
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        WriteFile(Path("old.json"), old);
        simulator->ClearFaults();
        simulator->ScriptFault(slow);
        const pid_t pid = Spawn({"backup", "--out", "old.json"});
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 2000 && !std::filesystem::exists(Path("old.json.tmp")); ++i)
            usleep(5000);
        ASSERT_TRUE(std::filesystem::exists(Path("old.json.tmp"))) << "the backup began";
        ASSERT_EQ(kill(pid, signal), 0);
        const Outcome o = Finish(pid);
        EXPECT_EQ(o.code, 128 + signal) << "ended by the signal, as it ends any program";
        EXPECT_EQ(ReadFile(Path("old.json")), old);
        if (signal != SIGKILL) {
            EXPECT_FALSE(std::filesystem::exists(Path("old.json.tmp")));
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(Path("old.json.tmp")));
        const Outcome failed = Run({"backup", "--out", "old.json"});
        EXPECT_EQ(failed.code, 2) << failed.err;
        EXPECT_EQ(ReadFile(Path("old.json")), old);
        EXPECT_FALSE(std::filesystem::exists(Path("old.json.tmp")));
        WriteFile(Path("old.json.tmp"), "");
        simulator->ClearFaults();
        const Outcome next = Run({"backup", "--out", "old.json"});
        EXPECT_EQ(next.code, 0) << next.err;
        EXPECT_FALSE(std::filesystem::exists(Path("old.json.tmp")));
        EXPECT_EQ(Number(ParsedBackup(Path("old.json")), "nozzle_count"), 4);
    }
}

// compare takes only regular files: a FIFO (which no one writes: opening it would wait for ever), a folder or
// a device is refused as a file that is no backup is, exit 1, without being opened.
TEST_F(DspctlBackupTest, CompareRefusesWhatIsNotARegularFile)
{
    Serve(SimulatedController(1));
    ASSERT_EQ(Run({"backup", "--out", "good.json"}).code, 0);
    ASSERT_EQ(mkfifo(Path("pipe.json").c_str(), 0600), 0);
    std::filesystem::create_directories(Path("folder.json"));
    for (const std::string& other : {std::string("pipe.json"), std::string("folder.json"), std::string("/dev/zero")}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"compare", other, "good.json"},
                                                     {"compare", "good.json", other},
                                                     {"compare", other, "--port", "ttyUSB0"}}) {
            SCOPED_TRACE(args[1] + " " + args[2]);
            const pid_t pid = Spawn(args);
            ASSERT_GT(pid, 0);
            int status = 0;
            pid_t ended = 0;
            for (int i = 0; i < 2000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i)
                usleep(5000);
            if (ended == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "compare still waits after 10 seconds";
            }
            ASSERT_EQ(ended, pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            const std::string err = ReadFile(Path("err.txt"));
            EXPECT_NE(err.find(other + ": not a regular file"), std::string::npos) << err;
        }
    }
}

TEST_F(DspctlBackupTest, WrongUsageAndFilesThatAreNoBackupExitOneBeforeAnyByte)
{
    Serve(SimulatedController(1));
    ASSERT_EQ(Run({"backup", "--out", "good.json"}).code, 0);
    const std::string good = ReadFile(Path("good.json"));
    simulator->ClearTranscript();
    struct Bad {
        const char* name;
        std::string text;
        const char* says;
    };
    const Bad files[] = {
        {"not JSON", "{\"format\": \"dspctl backup\",", "not valid JSON"},
        {"cut short", good.substr(0, good.size() / 2), "not valid JSON"},
        {"another format", Replaced(good, "\"dspctl backup\"", "\"something else\""), "not a backup of dspctl"},
        {"a later format version", Replaced(good, "\"format_version\": 1", "\"format_version\": 2"), "format version"},
        {"a field missing", Replaced(good, "\"kind\"", "\"sort\""), "no \"kind\""},
        {"a field of the wrong type", Replaced(good, "\"address\": 1", "\"address\": \"1\""), "\"address\" is not a number"},
        {"a coefficient that is not its record's", Replaced(good, "\"coefficient\": 0.4", "\"coefficient\": 0.5"),
         "\"coefficient\" does not match"},
        {"a counter that is not its record's", Replaced(good, "\"change_counter\": 12", "\"change_counter\": 13"),
         "\"change_counter\" does not match"},
        {"a record of the wrong length", Replaced(good, "\"record\": \"", "\"record\": \"00"), "19 bytes"},
        {"a row missing", Replaced(good, "\"nozzle_count\": 4", "\"nozzle_count\": 5"), "does not match"},
        {"a total beyond eight digits", Replaced(good, "\"total\": 23", "\"total\": 100000000"), "\"total\""},
        {"duplicate fields", Replaced(good, "\"kind\": 1", "\"kind\": 1, \"kind\": 1"), "given twice"},
    };
    for (const Bad& bad : files) {
        SCOPED_TRACE(bad.name);
        ASSERT_NE(bad.text, good);
        WriteFile(Path("bad.json"), bad.text);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"compare", "bad.json", "good.json"}, {"compare", "good.json", "bad.json"},
              {"compare", "bad.json", "--port", "ttyUSB0"}}) {
            const Outcome o = Run(args);
            EXPECT_EQ(o.code, 1) << o.err;
            EXPECT_NE(o.err.find("bad.json: "), std::string::npos) << o.err;
            EXPECT_NE(o.err.find(bad.says), std::string::npos) << o.err;
            EXPECT_EQ(o.out, "");
        }
    }
    const std::vector<std::vector<std::string>> wrong = {
        {"backup"},
        {"backup", "--out"},
        {"read", "--out", "x.json"},
        {"compare"},
        {"compare", "good.json"},
        {"compare", "good.json", "good.json", "--port", "ttyUSB0"},
        {"compare", "good.json", "good.json", "good.json"},
        {"compare", "missing.json", "good.json"},
    };
    for (const auto& args : wrong) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.code, 1) << args.size() << ": " << o.err;
        EXPECT_NE(o.err.find("dspctl: "), std::string::npos);
    }
    EXPECT_TRUE(simulator->Transcript().empty()) << Describe(simulator->Transcript());

    // A controller that does not answer cannot be compared: exit 2.
    const Outcome silent = Run({"compare", "good.json", "--port", "ttyUSB0", "--address", "9"});
    EXPECT_EQ(silent.code, 2) << silent.err;
    EXPECT_NE(silent.err.find("No connection"), std::string::npos) << silent.err;

    const Outcome help = Run({"--help"});
    EXPECT_NE(help.out.find("no unit assumed"), std::string::npos) << help.out;
}

}  // namespace
