// dspctl: reads, writes, fills and scans from the command line what the window does with its buttons, through
// the same controller module, so the wire sees the same bytes. Data goes to stdout, messages to stderr.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ctl/terminal.h"
#include "ports/discovery.h"
#include "ports/port.h"
#include "ports/usb.h"
#include "protocol/controller.h"
#include "protocol/exchange_loop.h"
#include "protocol/frame_trace.h"
#include "protocol/trk.h"
#include "settings/journal.h"
#include "support/clock.h"
#include "support/numbers.h"
#include "support/tick.h"

#ifndef DSPCAL_VERSION
#define DSPCAL_VERSION "unknown"
#endif

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoConnection = 2;
constexpr int kExitRefused = 3;
constexpr int kExitUnconfirmed = 4;
constexpr int kExitInterrupted = 130;

// scan: how long one address has to answer once its request has gone out.
constexpr int kScanTimeoutMs = 120;
constexpr int kScanFirst = 0x01;
constexpr int kScanLast = 0xEF;  // 0xF0 is the broadcast address

// fill: polls follow each other this often, as the window's progress timeout; a filling whose nozzle has
// not answered for kFillSilenceMs has lost its line.
constexpr unsigned kFillPollMs = 10;
constexpr uint32_t kFillSilenceMs = 5000;
// A delivery whose volume has not moved for this long is stopped: a stuck meter or valve must not leave gas
// flowing with nobody to see it.
constexpr int kDefaultStallSeconds = 60;
constexpr long kLongestStallSeconds = 86400;
// Without a terminal a progress line is written at most this often (and at the end).
constexpr uint32_t kPlainProgressMs = 1000;

const char kUsage[] =
    "Usage: dspctl COMMAND [OPTIONS]\n"
    "\n"
    "The controller of a CNG fuel dispenser from the command line, as the dspcal window drives it.\n"
    "\n"
    "Commands:\n"
    "  ports                      the discovered port names, one a line, in the window's order\n"
    "  read                       identification, kind, sides, nozzles with coefficient and change counter,\n"
    "                             the common counter and its date, whether a password is asked\n"
    "  write --nozzle N (--value X | --filling-ml V)\n"
    "                             the window's \"Write\" for nozzle N: --value X is what is typed over the\n"
    "                             coefficient (5 to 20; 10 keeps it, 10.5 or 10,5 raises it by 5 %): digits\n"
    "                             with at most one '.' or ','; --filling-ml V is \"...\" after a test filling\n"
    "                             in which the dispenser showed V ml\n"
    "  fill --nozzle N [--fulltank] [--stall-seconds S]\n"
    "                             a 10-litre test filling (--fulltank: until the tank is full) with its\n"
    "                             progress; Ctrl+C, SIGTERM or SIGHUP (Windows: Ctrl+Break, the console\n"
    "                             closed) stops it on the controller before dspctl exits, and so does a\n"
    "                             delivery whose volume has not changed for S seconds (default 60; exit 2)\n"
    "  diag                       mass flow and pressure of a kind 2 controller\n"
    "  scan [--from A] [--to B]   the bus addresses (hexadecimal, default 01 to EF) that answer the\n"
    "                             identification read, with each one's kind; each address has 120 ms\n"
    "\n"
    "Options:\n"
    "  --port NAME      the port (default: the one saved in dspcal.ini, else the first discovered)\n"
    "  --address A      the controller's bus address in hexadecimal, as the window reads it (default 1):\n"
    "                   one byte from 1 to FF and nothing after it; --from and --to the same\n"
    "  --password N     the password sent when the controller asks for one (default 5173)\n"
    "  --trace FILE     append every frame sent and received to FILE, with what it means\n"
    "  --json           the result as one JSON object on stdout (every command; not with --help,\n"
    "                   --version)\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit codes: 0 done; 1 wrong usage (a bad address or value, a nozzle the controller does not have, or a\n"
    "value the range rules skip; nothing started or written); 2 no connection, time-out, unreadable settings,\n"
    "a nozzle row that could not be read, or a filling stopped because its volume stood still; 3 refused by\n"
    "the controller (wrong password, password entry locked, settings key off, pump busy, no diagnostics);\n"
    "4 written but not confirmed by the read-back; 130 fill interrupted (the filling was stopped).\n";

struct Options {
    std::string command;
    std::string port;
    bool portGiven = false;
    int address = 1;
    std::string password = kDefaultPassword;
    std::string trace;
    bool json = false;
    int nozzle = 0;
    bool valueGiven = false;
    std::string value;
    bool fillingGiven = false;
    long fillingMl = 0;
    bool fulltank = false;
    bool stallGiven = false;
    int stallSeconds = kDefaultStallSeconds;
    int from = kScanFirst;
    int to = kScanLast;
};

// Set by CatchStopRequests' handlers while a filling or a write runs.
std::atomic<bool> stopRequested{false};

int UsageError(const std::string& text)
{
    std::fprintf(stderr, "dspctl: %s\nTry 'dspctl --help'.\n", text.c_str());
    return kExitUsage;
}

bool ParseInt(const std::string& text, int base, long lowest, long highest, long* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, base);
    if (end == nullptr || *end != '\0' || value < lowest || value > highest)
        return false;
    *out = value;
    return true;
}

// 0, or the exit code of a usage error already reported.
int ParseArguments(int argc, char** argv, Options* o, bool* exitNow)
{
    *exitNow = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool json = false;
    for (const std::string& a : args)
        json = json || a == "--json";
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        auto next = [&](std::string* out) {
            if (k + 1 >= args.size())
                return false;
            *out = args[++k];
            return true;
        };
        std::string v;
        long n = 0;
        if ((a == "--help" || a == "-h" || a == "--version") && json)
            return UsageError("--json has no meaning with " + a);
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            *exitNow = true;
            return kExitDone;
        }
        if (a == "--version") {
            std::printf("dspctl %s\n", DSPCAL_VERSION);
            *exitNow = true;
            return kExitDone;
        }
        if (a == "--json") {
            o->json = true;
        } else if (a == "--fulltank") {
            o->fulltank = true;
        } else if (a == "--port") {
            if (!next(&o->port) || o->port.empty())
                return UsageError("--port needs a port name");
            o->portGiven = true;
        } else if (a == "--address") {
            if (!next(&v) || !ParseBusAddress(v, &o->address))
                return UsageError("--address needs a hexadecimal address from 1 to FF");
        } else if (a == "--password") {
            if (!next(&o->password))
                return UsageError("--password needs a number");
        } else if (a == "--trace") {
            if (!next(&o->trace) || o->trace.empty())
                return UsageError("--trace needs a file name");
        } else if (a == "--nozzle") {
            if (!next(&v) || !ParseInt(v, 10, 1, kMaxNozzles, &n))
                return UsageError("--nozzle needs a nozzle number from 1 to 8");
            o->nozzle = static_cast<int>(n);
        } else if (a == "--value") {
            if (!next(&v) || v.empty())
                return UsageError("--value needs a value");
            // Refused here, before the port is opened; the controller module reads the same text in the same
            // way ("10,5" is 10.5) and would skip it in its turn.
            std::string trimmed;
            double x = 0;
            if (!ParseDecimalText(v, &trimmed, &x))
                return UsageError("Wrong value entered (" + v + ")");
            o->value = trimmed;
            o->valueGiven = true;
        } else if (a == "--filling-ml") {
            if (!next(&v) || !ParseInt(v, 10, 1, 2000000000L, &n))
                return UsageError("--filling-ml needs the millilitres the dispenser showed");
            o->fillingMl = n;
            o->fillingGiven = true;
        } else if (a == "--stall-seconds") {
            if (!next(&v) || !ParseInt(v, 10, 1, kLongestStallSeconds, &n))
                return UsageError("--stall-seconds needs whole seconds from 1 to " +
                                  std::to_string(kLongestStallSeconds));
            o->stallSeconds = static_cast<int>(n);
            o->stallGiven = true;
        } else if (a == "--from" || a == "--to") {
            int address = 0;
            if (!next(&v) || !ParseBusAddress(v, &address))
                return UsageError(a + " needs a hexadecimal address from 1 to FF");
            (a == "--from" ? o->from : o->to) = address;
        } else if (!a.empty() && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else if (o->command.empty()) {
            o->command = a;
        } else {
            return UsageError("unexpected argument " + a);
        }
    }
    static const char* const commands[] = {"ports", "read", "write", "fill", "diag", "scan"};
    bool known = false;
    for (const char* c : commands)
        known = known || o->command == c;
    if (o->command.empty())
        return UsageError("no command given");
    if (!known)
        return UsageError("unknown command " + o->command);
    if ((o->command == "write" || o->command == "fill") && o->nozzle == 0)
        return UsageError(o->command + " needs --nozzle N");
    if (o->command == "write" && o->valueGiven == o->fillingGiven)
        return UsageError("write needs one of --value X and --filling-ml V");
    if (o->stallGiven && o->command != "fill")
        return UsageError("--stall-seconds belongs to fill");
    if (o->from > o->to)
        return UsageError("--from is above --to");
    return kExitDone;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string CommonCounterDate()
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d", CommonCounterRecord[3], CommonCounterRecord[4],
                  CommonCounterRecord[5]);
    return text;
}

// The open port and the one dispenser on it, closed on every way out.
class Session {
public:
    Session() : dispenser_(MakeSingleDispenser()) { dispenserTable[0] = dispenser_.get(); }
    ~Session()
    {
        dispenserTable[0] = nullptr;
        if (port_ != 0)
            PortClose(port_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // kExitDone, or the exit code after saying why the port did not open.
    int Open(const Options& o)
    {
        std::string name = o.port;
        if (!o.portGiven) {
            name = SavedPortName();
            if (name.empty() && PortNameCount > 0)
                name = PortNameList[0];
        }
        if (name.empty()) {
            std::fprintf(stderr, "dspctl: no port found; name one with --port\n");
            return kExitNoConnection;
        }
        uint16_t opened = 0;
        const int status = PortOpen(&opened, name.c_str());
        if (status != kPortOpened || opened == 0) {
            const std::string reason = PortOpenReason(status);
            std::fprintf(stderr, "dspctl: port %s could not be opened%s%s\n", name.c_str(), reason.empty() ? "" : ": ",
                         reason.c_str());
            return kExitNoConnection;
        }
        port_ = opened;
        name_ = name;
        dispenser_->port = opened;
        return kExitDone;
    }

    UTRKTrk& Trk() { return *dispenser_; }
    uint16_t Port() const { return port_; }
    const std::string& Name() const { return name_; }

private:
    std::unique_ptr<UTRKTrk> dispenser_;
    uint16_t port_ = 0;
    std::string name_;
};

// The identification byte as it came (the window reads the main settings' length into the same place).
uint8_t identification = 0;

// The identification, kind and main settings, as "Read.." begins (identText false: without the identification
// text, which only names the controller). kExitDone or the exit code after the message.
int ReadHead(Session& s, int address, int* reported, bool identText = true)
{
    *reported = 0;
    if (!ReadIdentification(s.Trk(), address)) {
        std::fprintf(stderr, "dspctl: No connection (no reply from address %X on %s)\n",
                     static_cast<unsigned>(address), s.Name().c_str());
        return kExitNoConnection;
    }
    identification = IdentByte;
    if (TakeKind(s.Trk()) && identText) {
        std::string shown;
        FetchIdentText(s.Port(), address, &shown);
    }
    switch (ReadMainSettings(s.Trk(), address, reported)) {
    case SettingsRead::LoadError:
        std::fprintf(stderr, "dspctl: Error loading main settings\n");
        return kExitNoConnection;
    case SettingsRead::WrongLength:
        std::fprintf(stderr, "dspctl: Wrong data length!\n");
        return kExitNoConnection;
    case SettingsRead::WrongCrc:
        std::fprintf(stderr, "dspctl: Warning! Wrong CRC in main settings\n");
        return kExitNoConnection;
    case SettingsRead::Done:
        break;
    }
    return kExitDone;
}

// The whole "Read..", in the window's order and with its bytes.
int ReadAll(Session& s, int address, int* reported)
{
    const int head = ReadHead(s, address, reported);
    if (head != kExitDone)
        return head;
    // The window always lays out at least one row, and reads it.
    if (NozzleTotal == 0)
        NozzleTotal = 1;
    ReadCommonCounter(s.Trk());
    ClearNozzleRecords();
    for (int i = 0; i < NozzleTotal; ++i)
        ReadNozzleRecord(s.Trk(), i);
    ReadPasswordState(s.Trk());
    return kExitDone;
}

void PrintRead(const Session& s, int address, int reported, bool json)
{
    if (json) {
        std::string out = "{";
        out += "\"port\":" + JsonString(s.Name());
        out += ",\"address\":" + std::to_string(address);
        out += ",\"ident_byte\":" + std::to_string(identification);
        out += ",\"identification\":" + (ControllerIdentText.empty() ? std::string("null") : JsonString(ControllerIdentText));
        out += ",\"kind\":" + std::to_string(ControllerKind);
        out += ",\"sides\":" + std::to_string(SideTotal);
        out += ",\"side\":" + std::to_string(SideIndex + 1);
        out += ",\"nozzle_count\":" + std::to_string(reported);
        out += ",\"nozzles\":[";
        for (int i = 0; i < NozzleTotal; ++i) {
            if (i > 0)
                out += ",";
            out += "{\"nozzle\":" + std::to_string(i + 1) + ",\"read\":" + (NozzleRecordRead[i] ? "true" : "false");
            if (NozzleRecordRead[i]) {
                char coefficient[64];
                std::snprintf(coefficient, sizeof coefficient, "%f", static_cast<double>(NozzleCoefficient(i)));
                out += std::string(",\"coefficient\":") + coefficient;
                out += ",\"change_counter\":" +
                       (ControllerKind == 0 ? std::string("null") : std::to_string(NozzleChangeCounter(i)));
            }
            out += "}";
        }
        out += "],\"common_counter\":";
        out += CommonCounterRead ? std::to_string(CommonCounterValue()) : std::string("null");
        out += ",\"common_counter_date\":";
        out += CommonCounterRead && ControllerKind != 0 ? JsonString(CommonCounterDate()) : std::string("null");
        out += std::string(",\"password_asked\":") + (PasswordAsked() ? "true" : "false");
        out += "}\n";
        std::fputs(out.c_str(), stdout);
        return;
    }
    std::printf("port: %s\naddress: %X\n", s.Name().c_str(), static_cast<unsigned>(address));
    if (!ControllerIdentText.empty())
        std::printf("identification: %s\n", ControllerIdentText.c_str());
    std::printf("kind: %d\nsides: %d (side %d addressed)\nnozzles: %d\n", ControllerKind, SideTotal, SideIndex + 1,
                reported);
    for (int i = 0; i < NozzleTotal; ++i) {
        if (!NozzleRecordRead[i])
            std::printf("nozzle %d: ??? (not read)\n", i + 1);
        else if (ControllerKind == 0)
            std::printf("nozzle %d: * %f\n", i + 1, static_cast<double>(NozzleCoefficient(i)));
        else
            std::printf("nozzle %d: * %f counter %u\n", i + 1, static_cast<double>(NozzleCoefficient(i)),
                        NozzleChangeCounter(i));
    }
    if (!CommonCounterRead)
        std::printf("common counter: ?????????\n");
    else if (ControllerKind == 0)
        std::printf("common counter: %u\n", CommonCounterValue());
    else
        std::printf("common counter: %u %s\n", CommonCounterValue(), CommonCounterDate().c_str());
    std::printf("password: %s\n", PasswordAsked() ? "asked" : "not asked");
}

int CommandRead(Session& s, const Options& o)
{
    int reported = 0;
    const int result = ReadAll(s, o.address, &reported);
    if (result != kExitDone)
        return result;
    PrintRead(s, o.address, reported, o.json);
    // What was read is printed; a row that did not come still fails the read, as the window's "???" would.
    int unread = 0;
    for (int i = 0; i < NozzleTotal; ++i) {
        if (!NozzleRecordRead[i]) {
            std::fprintf(stderr, "dspctl: nozzle %d could not be read\n", i + 1);
            ++unread;
        }
    }
    return unread == 0 ? kExitDone : kExitNoConnection;
}

// What the window would show, told on stderr; the kind 2 read-back reads everything again.
class Reporter : public WriteObserver {
public:
    Reporter(Session& s, int address) : session_(s), address_(address) {}
    void Skipped(int index, const char* key) override
    {
        std::fprintf(stderr, "dspctl: nozzle %d: %s\n", index + 1, key);
        skipped = true;
    }
    void Written(int) override {}
    void Unknown(int index) override
    {
        std::fprintf(stderr, "dspctl: nozzle %d: unknown until read again\n", index + 1);
    }
    void CounterShown(bool) override {}
    void Held(int, bool) override {}
    void Reread(UTRKTrk&) override
    {
        int reported = 0;
        ReadAll(session_, address_, &reported);
    }
    void JournalFailed(const std::string& reason) override
    {
        std::fprintf(stderr, "dspctl: Cannot write the calibration journal: %s\n", reason.c_str());
    }
    bool skipped = false;

private:
    Session& session_;
    int address_;
};

// The nozzle's values after a write, with the journal's result; known false leaves the values out.
void PrintWritten(const Options& o, int i, bool known, JournalResult result)
{
    if (!o.json) {
        if (known)
            std::printf("nozzle %d: * %f counter %u\n", o.nozzle, static_cast<double>(NozzleCoefficient(i)),
                        NozzleChangeCounter(i));
        return;
    }
    std::string out = "{\"nozzle\":" + std::to_string(o.nozzle);
    out += std::string(",\"result\":") + JsonString(JournalResultText(result));
    out += std::string(",\"known\":") + (known ? "true" : "false");
    if (known) {
        char coefficient[64];
        std::snprintf(coefficient, sizeof coefficient, "%f", static_cast<double>(NozzleCoefficient(i)));
        out += std::string(",\"coefficient\":") + coefficient;
        out += ",\"change_counter\":" +
               (ControllerKind == 0 ? std::string("null") : std::to_string(NozzleChangeCounter(i)));
    }
    out += "}\n";
    std::fputs(out.c_str(), stdout);
}

int CommandWrite(Session& s, const Options& o)
{
    const int address = o.address;
    int reported = 0;
    int result = ReadAll(s, address, &reported);
    if (result != kExitDone)
        return result;
    const int i = o.nozzle - 1;
    if (i >= NozzleTotal) {
        std::fprintf(stderr, "dspctl: the controller has %d nozzle(s); there is no nozzle %d\n", NozzleTotal,
                     o.nozzle);
        return kExitUsage;
    }
    if (!NozzleRecordRead[i]) {
        std::fprintf(stderr, "dspctl: nozzle %d could not be read; nothing written\n", o.nozzle);
        return kExitNoConnection;
    }

    WriteRequest request;
    request.index = i;
    request.text = o.valueGiven ? o.value : std::string("...");
    request.measuredMl = o.fillingGiven ? static_cast<int32_t>(o.fillingMl) : 0;
    CalibrationSite site;
    site.port = s.Name();
    site.address = address;
    site.kind = ControllerKind;
    site.ident = ControllerIdentText;
    Reporter reporter(s, address);
    // A write ended half-way would leave records without their counter and commit, and the journal without
    // its lines: a request to stop waits for the write's own end, which its time-outs bound.
    CatchStopRequests(&stopRequested);
    const WriteOutcome outcome = WriteCalibration(s.Trk(), {request}, o.password, site, reporter);

    if (outcome.passwordRefused) {
        std::fprintf(stderr, "dspctl: password refused: %s\n",
                     outcome.stopped != nullptr ? outcome.stopped : "the controller gave no reason");
        return kExitRefused;
    }
    if (outcome.stopped != nullptr) {
        const bool key = std::strcmp(outcome.stopped, "Please turn on the settings key") == 0;
        std::fprintf(stderr, "dspctl: %s\n", outcome.stopped);
        return key ? kExitRefused : kExitNoConnection;
    }
    if (outcome.journalFailed && outcome.sent.empty())
        return kExitNoConnection;
    if (outcome.sent.empty()) {
        if (!reporter.skipped)
            std::fprintf(stderr, "dspctl: the value is outside 5 to 20; nothing written\n");
        return kExitUsage;
    }
    const NozzleCalibration& n = outcome.sent.front();
    PrintWritten(o, i, n.known, n.result);
    if (n.result != JournalResult::Confirmed) {
        std::fprintf(stderr, "dspctl: The controller did not confirm the new values (nozzle %d)\n", o.nozzle);
        return kExitUnconfirmed;
    }
    return outcome.journalFailed ? kExitNoConnection : kExitDone;
}

void ShowFilling(bool terminal, const char* word, uint32_t volume, bool last)
{
    if (terminal)
        std::printf("\r%s %2u.%02u l   %s", word, volume / 1000, (volume / 10) % 100, last ? "\n" : "");
    else
        std::printf("%s %u.%02u l\n", word, volume / 1000, (volume / 10) % 100);
    std::fflush(stdout);
}

// How a started filling ended for dspctl, with what its JSON result says.
struct FillEnd {
    const char* result;
    uint32_t volume;
    // Whether dspctl sent the stop, and whether the controller took it.
    bool stopSent;
    bool stopAcknowledged;
};

void PrintFillEnd(const Options& o, const FillEnd& end)
{
    if (!o.json)
        return;
    std::string out = "{\"nozzle\":" + std::to_string(o.nozzle);
    out += ",\"dose_ml\":" + std::to_string(o.fulltank ? kFullTankDoseMl : kTestDoseMl);
    out += std::string(",\"result\":") + JsonString(end.result);
    out += ",\"volume_ml\":" + std::to_string(end.volume);
    out += std::string(",\"stop_acknowledged\":") +
           (!end.stopSent ? "null" : end.stopAcknowledged ? "true" : "false");
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

int CommandFill(Session& s, const Options& o)
{
    // The nozzle count comes with the main settings: a nozzle the controller lacks gets no start.
    int reported = 0;
    const int head = ReadHead(s, o.address, &reported, false);
    if (head != kExitDone)
        return head;
    if (o.nozzle > NozzleTotal) {
        std::fprintf(stderr, "dspctl: the controller has %d nozzle(s); there is no nozzle %d\n", reported, o.nozzle);
        return kExitUsage;
    }
    s.Trk().address = o.address;
    const int i = o.nozzle - 1;
    CatchStopRequests(&stopRequested);
    switch (StartFilling(s.Trk(), i, o.fulltank)) {
    case FillingStart::Busy:
        std::fprintf(stderr, "dspctl: Pump is busy now (filling is not complete)\n");
        return kExitRefused;
    case FillingStart::VolumeRefused:
        std::fprintf(stderr, "dspctl: Failed to set volume\n");
        return kExitRefused;
    case FillingStart::NoAnswer:
        std::fprintf(stderr, "dspctl: No connection (the nozzle did not answer before the start; nothing was started)\n");
        return kExitNoConnection;
    case FillingStart::Started:
        break;
    }
    const bool terminal = !o.json && OutputIsTerminal();
    const uint32_t stallMs = static_cast<uint32_t>(o.stallSeconds) * 1000u;
    uint32_t lastAnswer = MonotonicMs();
    uint32_t lastShown = 0;
    bool shownOnce = false;
    uint32_t volume = 0;
    bool ended = false;
    int settled = 0;
    // While the nozzle delivers: since when its volume has stood where it is.
    bool delivering = false;
    uint32_t unchangedSince = 0;
    auto endProgressLine = [&] {
        if (terminal && shownOnce)
            std::printf("\n");
    };
    auto stop = [&](const char* result) {
        const bool acknowledged = StopFilling(s.Trk(), i) == kExchangeDone;
        endProgressLine();
        PrintFillEnd(o, {result, volume, true, acknowledged});
        return acknowledged;
    };
    for (;;) {
        if (stopRequested) {
            const bool acknowledged = stop("interrupted");
            std::fprintf(stderr, "dspctl: interrupted; %s\n",
                         acknowledged ? "the filling was stopped" : "the stop was not acknowledged");
            return kExitInterrupted;
        }
        const FillingReport report = PollFilling(s.Trk(), i);
        const uint32_t now = MonotonicMs();
        if (report.answered) {
            lastAnswer = now;
            if (report.phase != FillingPhase::Delivering)
                delivering = false;
            switch (report.phase) {
            case FillingPhase::Delivering:
                if (!delivering || report.volume != volume)
                    unchangedSince = now;
                delivering = true;
                volume = report.volume;
                if (now - unchangedSince >= stallMs) {
                    const bool acknowledged = stop("stalled");
                    std::fprintf(stderr,
                                 "dspctl: the volume has stayed at %u.%02u l for %d s while the nozzle delivers; %s\n",
                                 volume / 1000, (volume / 10) % 100, o.stallSeconds,
                                 acknowledged ? "the filling was stopped" : "the stop was not acknowledged");
                    return kExitNoConnection;
                }
                if (!o.json && (terminal || !shownOnce || now - lastShown >= kPlainProgressMs)) {
                    ShowFilling(terminal, "vol.", volume, false);
                    lastShown = now;
                    shownOnce = true;
                }
                break;
            case FillingPhase::Finished:
            case FillingPhase::Stopped:
                // Shown once it is final: the first polls after the end may still carry a volume from before.
                settled = report.volume == volume && ended ? settled + 1 : 1;
                ended = true;
                volume = report.volume;
                if (settled >= kSettledPolls) {
                    const bool finished = report.phase == FillingPhase::Finished;
                    if (o.json)
                        PrintFillEnd(o, {finished ? "finished" : "stopped", volume, false, false});
                    else
                        ShowFilling(terminal, finished ? "fin" : "stp", volume, true);
                    return kExitDone;
                }
                break;
            case FillingPhase::Idle:
                // As the window's button: a nozzle back at rest has no filling to follow any more.
                endProgressLine();
                PrintFillEnd(o, {"at_rest", volume, false, false});
                std::fprintf(stderr, "dspctl: the nozzle is at rest again; the filling ended without a result\n");
                return kExitRefused;
            case FillingPhase::Other:
                break;
            }
        } else if (now - lastAnswer >= kFillSilenceMs) {
            endProgressLine();
            PrintFillEnd(o, {"no_answer", volume, false, false});
            std::fprintf(stderr, "dspctl: the nozzle stopped answering\n");
            return kExitNoConnection;
        }
        SleepMs(kFillPollMs);
    }
}

int CommandDiag(Session& s, const Options& o)
{
    const int address = o.address;
    int reported = 0;
    const int head = ReadHead(s, address, &reported);
    if (head != kExitDone)
        return head;
    if (ControllerKind != 2) {
        std::fprintf(stderr, "dspctl: a kind %d controller has no CNG diagnostics\n", ControllerKind);
        return kExitRefused;
    }
    int massFlow = 0;
    int pressure = 0;
    if (!ReadDiagnostics(s.Trk(), &massFlow, &pressure)) {
        std::fprintf(stderr, "dspctl: no diagnostics from the controller\n");
        return kExitNoConnection;
    }
    if (o.json)
        std::printf("{\"mass_flow\":%d.%d,\"pressure\":%d.%d}\n", massFlow / 10, massFlow % 10, pressure / 10,
                    pressure % 10);
    else
        std::printf("mass flow %3d.%d\npressure  %3d.%d\n", massFlow / 10, massFlow % 10, pressure / 10,
                    pressure % 10);
    return kExitDone;
}

int CommandScan(Session& s, const Options& o)
{
    const bool terminal = !o.json && OutputIsTerminal();
    int found = 0;
    std::string answered;
    for (int address = o.from; address <= o.to; ++address) {
        if (terminal) {
            std::printf("\rscanning %02X..", static_cast<unsigned>(address));
            std::fflush(stdout);
        }
        uint8_t ident = 0;
        const int probed = ProbeIdentification(s.Port(), address, kScanTimeoutMs, &ident);
        if (probed == kProbeNotSent) {
            if (terminal)
                std::printf("\r%-14s\r", "");
            std::fprintf(stderr, "dspctl: No connection (the request to %02X could not be sent on %s)\n",
                         static_cast<unsigned>(address), s.Name().c_str());
            return kExitNoConnection;
        }
        if (probed != kExchangeDone)
            continue;
        ++found;
        if (o.json) {
            answered += std::string(found > 1 ? "," : "") + "{\"address\":" + std::to_string(address) +
                        ",\"kind\":" + std::to_string(KindOfIdent(ident)) + "}";
            continue;
        }
        std::printf("%s%02X kind %d\n", terminal ? "\r" : "", static_cast<unsigned>(address), KindOfIdent(ident));
        std::fflush(stdout);
    }
    if (terminal)
        std::printf("\r%-14s\r", "");
    // Printed whether or not anything answered: an empty list is the scan's result too.
    if (o.json)
        std::printf("{\"from\":%d,\"to\":%d,\"answered\":[%s]}\n", o.from, o.to, answered.c_str());
    if (found == 0) {
        std::fprintf(stderr, "dspctl: no address from %02X to %02X answered\n", static_cast<unsigned>(o.from),
                     static_cast<unsigned>(o.to));
        return kExitNoConnection;
    }
    return kExitDone;
}

int Run(const Options& o)
{
    UsbInit();
    DiscoverPorts();
    if (o.command == "ports") {
        std::string json;
        for (int i = 0; i < PortNameCount; ++i) {
            if (o.json)
                json += (i > 0 ? "," : "") + JsonString(PortNameList[i]);
            else
                std::printf("%s\n", PortNameList[i]);
        }
        if (o.json)
            std::printf("{\"ports\":[%s]}\n", json.c_str());
        return kExitDone;
    }
    pollTimeoutUnits = kControllerPollTimeoutUnits;
    Session session;
    const int opened = session.Open(o);
    if (opened != kExitDone)
        return opened;
    if (o.command == "read")
        return CommandRead(session, o);
    if (o.command == "write")
        return CommandWrite(session, o);
    if (o.command == "fill")
        return CommandFill(session, o);
    if (o.command == "diag")
        return CommandDiag(session, o);
    return CommandScan(session, o);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    bool exitNow = false;
    const int parsed = ParseArguments(argc, argv, &options, &exitNow);
    if (parsed != kExitDone || exitNow)
        return parsed;

    TickStart();
    PortSystemStart();
    if (!options.trace.empty()) {
        std::string reason;
        if (!StartFrameTrace(options.trace, &reason)) {
            std::fprintf(stderr, "dspctl: cannot write the trace %s: %s\n", options.trace.c_str(), reason.c_str());
            PortSystemStop();
            TickStop();
            return kExitUsage;
        }
    }
    const int result = Run(options);
    if (!options.trace.empty())
        StopFrameTrace();
    PortSystemStop();
    TickStop();
    std::fflush(stdout);
    return result;
}
