// dspctl: reads, writes, fills and scans from the command line what the window does with its buttons, through
// the same controller module, so the wire sees the same bytes. Data goes to stdout, messages to stderr.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ctl/backup.h"
#include "ctl/exit_codes.h"
#include "ctl/json_text.h"
#include "ctl/report_command.h"
#include "ctl/terminal.h"
#include "ports/discovery.h"
#include "ports/port.h"
#include "ports/usb.h"
#include "protocol/controller.h"
#include "protocol/filling_session.h"
#include "protocol/exchange_loop.h"
#include "protocol/frame_trace.h"
#include "protocol/trk.h"
#include "settings/fillings.h"
#include "settings/journal.h"
#include "settings/user_folder.h"
#include "support/clock.h"
#include "support/numbers.h"
#include "support/tick.h"

#ifndef DSPCAL_VERSION
#define DSPCAL_VERSION "unknown"
#endif

namespace {

// A working folder that cannot be made or written is no more usable than a line that does not answer.
constexpr int kExitNoFolder = kExitNoConnection;

// scan: how long one address has to answer once its request has gone out.
constexpr int kScanTimeoutMs = 120;
constexpr int kScanFirst = 0x01;
constexpr int kScanLast = 0xEF;  // 0xF0 is the broadcast address

// fill: polls follow each other this often, as the window's progress timeout (how a filling ends is the
// controller module's FillingSession).
constexpr unsigned kFillPollMs = 10;
// A delivery whose volume has not moved for this long is stopped: a stuck meter or valve must not leave gas
// flowing with nobody to see it.
constexpr int kDefaultStallSeconds = 60;
constexpr long kLongestStallSeconds = 86400;
// Without a terminal a progress line is written at most this often (and at the end).
constexpr uint32_t kPlainProgressMs = 1000;

const char kUsage[] =
    "Usage: dspctl COMMAND [OPTIONS]\n"
    "       dspctl --user-folder COMMAND [OPTIONS]   (installed: in the window's own working folder)\n"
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
    "  report --out FILE.html [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--address A] [--journal FILE]\n"
    "         [--fillings FILE]\n"
    "                             the calibration report: the journal's writes and the test fillings of the\n"
    "                             period (default: everything), by controller and nozzle, as one HTML page\n"
    "                             that prints on A4, Russian where ru/dspcal.mo is in the working folder;\n"
    "                             the files default to those of the working folder; --address: one controller\n"
    "  totals                     each nozzle's total as the controller reports it: its 8-digit number,\n"
    "                             with no unit assumed\n"
    "  backup --out FILE.json     what \"Read..\" reads (with the raw blocks) and each nozzle's total, into\n"
    "                             FILE.json, written whole or not at all; nothing is written to the controller\n"
    "  compare A.json (B.json | --port P [--address A])\n"
    "                             backup A against backup B or the controller now (read as backup reads it):\n"
    "                             one line per difference, what differs, its value in A and in B\n"
    "\n"
    "Options:\n"
    "  --port NAME      the port (default: the one saved in dspcal.ini, else the first discovered)\n"
    "  --address A      the controller's bus address in hexadecimal, as the window reads it (default 1):\n"
    "                   one byte from 1 to FF and nothing after it; --from and --to the same\n"
    "  --password N     the password sent when the controller asks for one (default 5173)\n"
    "  --trace FILE     append every frame sent and received to FILE, with what it means (a relative\n"
    "                   FILE is in the working folder)\n"
    "  --user-folder    work in the user's folder, as dspcal --user-folder does, so that both read one\n"
    "                   dspcal.ini and write one port.out and one journal; made on first use:\n"
    "                   $XDG_DATA_HOME/dspcal or ~/.local/share/dspcal (%LOCALAPPDATA%\\dspcal on Windows)\n"
    "  --folder DIR     work in DIR, which must exist and be writable (without --user-folder or --folder:\n"
    "                   the current directory; not both)\n"
    "  --out FILE       backup and report: the file to write (a relative FILE, and compare's files, are\n"
    "                   in the working folder)\n"
    "  --json           the result as one JSON object on stdout (every command; not with --help,\n"
    "                   --version)\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit codes: 0 done; 1 wrong usage (a bad address or value, a nozzle the controller does not have, or a\n"
    "value the range rules skip; nothing started or written); 2 no connection, time-out, unreadable settings,\n"
    "a nozzle row that could not be read, a filling stopped because its volume stood still, or a working\n"
    "folder that cannot be made or written (nothing sent); 3 refused by the controller (wrong password,\n"
    "password entry locked, settings key off, pump busy, no diagnostics); 4 written but not confirmed by the\n"
    "read-back; 5 compare: the two differ; 130 fill interrupted (the filling was stopped).\n";

struct Options {
    std::string command;
    std::string port;
    bool portGiven = false;
    int address = 1;
    std::string password = kDefaultPassword;
    std::string trace;
    bool userFolder = false;
    bool folderGiven = false;
    std::string folder;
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
    // report: the files it reads (the page is out), one controller. --from and --to are dates for report and
    // addresses for scan, read once the command is known.
    std::string journalFile;
    std::string fillingsFile;
    bool addressGiven = false;
    bool fromGiven = false;
    bool toGiven = false;
    std::string fromText;
    std::string toText;
    std::string out;
    // compare's backup files: A, and B unless the controller is B.
    std::vector<std::string> files;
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
            o->addressGiven = true;
        } else if (a == "--password") {
            if (!next(&o->password))
                return UsageError("--password needs a number");
        } else if (a == "--user-folder") {
            o->userFolder = true;
        } else if (a == "--folder") {
            if (!next(&o->folder) || o->folder.empty())
                return UsageError("--folder needs a folder");
            o->folderGiven = true;
        } else if (a == "--trace") {
            if (!next(&o->trace) || o->trace.empty())
                return UsageError("--trace needs a file name");
        } else if (a == "--out") {
            if (!next(&o->out) || o->out.empty())
                return UsageError("--out needs a file name");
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
            if (!next(&v))
                return UsageError(a + " needs a value");
            (a == "--from" ? o->fromText : o->toText) = v;
            (a == "--from" ? o->fromGiven : o->toGiven) = true;
        } else if (a == "--journal" || a == "--fillings") {
            std::string& file = a == "--journal" ? o->journalFile : o->fillingsFile;
            if (!next(&file) || file.empty())
                return UsageError(a + " needs a file name");
        } else if (!a.empty() && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else if (o->command.empty()) {
            o->command = a;
        } else if (o->command == "compare" && o->files.size() < 2 && !a.empty()) {
            o->files.push_back(a);
        } else {
            return UsageError("unexpected argument " + a);
        }
    }
    if (o->userFolder && o->folderGiven)
        return UsageError("--user-folder and --folder name two working folders; give one");
    static const char* const commands[] = {"ports", "read", "write", "fill", "diag", "scan", "totals", "backup",
                                           "compare", "report"};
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
    if (o->command == "backup" && o->out.empty())
        return UsageError("backup needs --out FILE.json");
    if (!o->out.empty() && o->command != "backup" && o->command != "report")
        return UsageError("--out belongs to backup and report");
    // The controller is compared only when named: a second file forgotten must not become the saved port.
    if (o->command == "compare" && (o->files.empty() || (o->files.size() == 2) == o->portGiven))
        return UsageError("compare needs a backup A.json and either a backup B.json or --port P");
    if (o->command == "report") {
        if (o->out.empty())
            return UsageError("report needs --out FILE.html");
        if ((o->fromGiven && !ValidReportDate(o->fromText)) || (o->toGiven && !ValidReportDate(o->toText)))
            return UsageError("--from and --to of report need a date YYYY-MM-DD");
        if (o->fromGiven && o->toGiven && o->fromText > o->toText)
            return UsageError("--from is after --to");
    } else {
        if (!o->journalFile.empty() || !o->fillingsFile.empty())
            return UsageError("--journal and --fillings belong to report");
        if (o->fromGiven && !ParseBusAddress(o->fromText, &o->from))
            return UsageError("--from needs a hexadecimal address from 1 to FF");
        if (o->toGiven && !ParseBusAddress(o->toText, &o->to))
            return UsageError("--to needs a hexadecimal address from 1 to FF");
    }
    if (o->from > o->to)
        return UsageError("--from is above --to");
    return kExitDone;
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

// What dspctl keeps of a read as it goes; it prints when the read is over.
class ReadNotes : public ReadObserver {
public:
    void Identified(bool answered) override
    {
        if (answered)
            identification = TheController().IdentByte();
    }
    void Diagnostics(bool, bool, const std::string&) override {}
    void Rows(int shown, int told) override
    {
        rows = shown;
        reported = told;
    }
    void CounterRead(bool) override {}
    void NozzleRead(int, bool) override {}
    void PasswordRead(bool) override {}

    int rows = 0;      // nozzle rows, 0 to 8
    int reported = 0;  // the nozzles the controller says it has
};

// "Read.." as the window does it (scope: how much of it). kExitDone or the exit code after the message.
int ReadFromController(Session& s, int address, ReadNotes* notes, ReadScope scope = ReadScope())
{
    const ReadOutcome outcome = ReadController(s.Trk(), s.Port(), address, *notes, scope);
    if (outcome == ReadOutcome::Done)
        return kExitDone;
    if (outcome == ReadOutcome::NoConnection)
        std::fprintf(stderr, "dspctl: No connection (no reply from address %X on %s)\n",
                     static_cast<unsigned>(address), s.Name().c_str());
    else
        std::fprintf(stderr, "dspctl: %s\n", ReadOutcomeKey(outcome));
    return kExitNoConnection;
}

// The identification, kind and main settings, as "Read.." begins (identText false: without the identification
// text, which only names the controller).
int ReadHead(Session& s, int address, ReadNotes* notes, bool identText = true)
{
    ReadScope scope;
    scope.identText = identText;
    scope.records = false;
    return ReadFromController(s, address, notes, scope);
}

// The whole "Read..", in the window's order and with its bytes.
int ReadAll(Session& s, int address, int* reported)
{
    ReadNotes notes;
    const int result = ReadFromController(s, address, &notes);
    *reported = notes.reported;
    return result;
}

// A nozzle's coefficient and change counter as JSON members (",\"coefficient\":...").
std::string NozzleValuesJson(int i)
{
    const Controller& controller = TheController();
    char coefficient[64];
    std::snprintf(coefficient, sizeof coefficient, "%f", static_cast<double>(controller.NozzleCoefficient(i)));
    std::string out = std::string(",\"coefficient\":") + coefficient;
    out += ",\"change_counter\":" +
           (controller.HasChangeCounter() ? std::to_string(controller.NozzleChangeCounter(i)) : std::string("null"));
    return out;
}

void PrintRead(const Session& s, int address, int reported, bool json)
{
    const Controller& controller = TheController();
    if (json) {
        std::string out = "{";
        out += "\"port\":" + json::Quoted(s.Name());
        out += ",\"address\":" + std::to_string(address);
        out += ",\"ident_byte\":" + std::to_string(identification);
        const std::string& ident = controller.ControllerIdentText();
        out += ",\"identification\":" + (ident.empty() ? std::string("null") : json::Quoted(ident));
        out += ",\"kind\":" + std::to_string(controller.ControllerKind());
        out += ",\"sides\":" + std::to_string(controller.SideTotal());
        out += ",\"side\":" + std::to_string(controller.SideIndex() + 1);
        out += ",\"nozzle_count\":" + std::to_string(reported);
        out += ",\"nozzles\":[";
        for (int i = 0; i < controller.NozzleTotal(); ++i) {
            if (i > 0)
                out += ",";
            const bool read = controller.NozzleRecordRead(i);
            out += "{\"nozzle\":" + std::to_string(i + 1) + ",\"read\":" + (read ? "true" : "false");
            if (read)
                out += NozzleValuesJson(i);
            out += "}";
        }
        out += "],\"common_counter\":";
        out += controller.CommonCounterRead() ? std::to_string(controller.CommonCounterValue()) : std::string("null");
        out += ",\"common_counter_date\":";
        out += controller.CommonCounterRead() && controller.HasChangeCounter()
                   ? json::Quoted(controller.CommonCounterDate())
                   : std::string("null");
        out += std::string(",\"password_asked\":") + (PasswordAsked() ? "true" : "false");
        out += "}\n";
        std::fputs(out.c_str(), stdout);
        return;
    }
    std::printf("port: %s\naddress: %X\n", s.Name().c_str(), static_cast<unsigned>(address));
    if (!controller.ControllerIdentText().empty())
        std::printf("identification: %s\n", controller.ControllerIdentText().c_str());
    std::printf("kind: %d\nsides: %d (side %d addressed)\nnozzles: %d\n", controller.ControllerKind(),
                controller.SideTotal(), controller.SideIndex() + 1, reported);
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        if (!controller.NozzleRecordRead(i))
            std::printf("nozzle %d: ??? (not read)\n", i + 1);
        else if (!controller.HasChangeCounter())
            std::printf("nozzle %d: * %f\n", i + 1, static_cast<double>(controller.NozzleCoefficient(i)));
        else
            std::printf("nozzle %d: * %f counter %u\n", i + 1, static_cast<double>(controller.NozzleCoefficient(i)),
                        controller.NozzleChangeCounter(i));
    }
    if (!controller.CommonCounterRead())
        std::printf("common counter: ?????????\n");
    else if (!controller.HasChangeCounter())
        std::printf("common counter: %u\n", controller.CommonCounterValue());
    else
        std::printf("common counter: %u %s\n", controller.CommonCounterValue(), controller.CommonCounterDate().c_str());
    std::printf("password: %s\n", PasswordAsked() ? "asked" : "not asked");
}

int CommandRead(Session& s, const Options& o)
{
    const Controller& controller = TheController();
    int reported = 0;
    const int result = ReadAll(s, o.address, &reported);
    if (result != kExitDone)
        return result;
    PrintRead(s, o.address, reported, o.json);
    // What was read is printed; a row that did not come still fails the read, as the window's "???" would.
    int unread = 0;
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        if (!controller.NozzleRecordRead(i)) {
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
    const Controller& controller = TheController();
    if (!o.json) {
        if (known)
            std::printf("nozzle %d: * %f counter %u\n", o.nozzle, static_cast<double>(controller.NozzleCoefficient(i)),
                        controller.NozzleChangeCounter(i));
        return;
    }
    std::string out = "{\"nozzle\":" + std::to_string(o.nozzle);
    out += std::string(",\"result\":") + json::Quoted(JournalResultText(result));
    out += std::string(",\"known\":") + (known ? "true" : "false");
    if (known)
        out += NozzleValuesJson(i);
    out += "}\n";
    std::fputs(out.c_str(), stdout);
}

int CommandWrite(Session& s, const Options& o)
{
    const Controller& controller = TheController();
    const int address = o.address;
    int reported = 0;
    int result = ReadAll(s, address, &reported);
    if (result != kExitDone)
        return result;
    const int i = o.nozzle - 1;
    if (i >= controller.NozzleTotal()) {
        std::fprintf(stderr, "dspctl: the controller has %d nozzle(s); there is no nozzle %d\n",
                     controller.NozzleTotal(), o.nozzle);
        return kExitUsage;
    }
    if (!controller.NozzleRecordRead(i)) {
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
    site.kind = controller.ControllerKind();
    site.ident = controller.ControllerIdentText();
    Reporter reporter(s, address);
    // A write ended half-way would leave records without their counter and commit, and the journal without
    // its lines: a request to stop waits for the write's own end, which its time-outs bound.
    CatchStopRequests(&stopRequested);
    const WriteOutcome outcome = WriteCalibration(s.Trk(), {request}, o.password, site, reporter);

    switch (outcome.stop) {
    case WriteStop::None:
        break;
    case WriteStop::PasswordRefused:
        std::fprintf(stderr, "dspctl: password refused: %s\n",
                     outcome.stopped != nullptr ? outcome.stopped : "the controller gave no reason");
        return kExitRefused;
    case WriteStop::SettingsKeyOff:
        std::fprintf(stderr, "dspctl: %s\n", outcome.stopped);
        return kExitRefused;
    case WriteStop::PasswordStateUnknown:
    case WriteStop::NoConnection:
    case WriteStop::CounterFailed:
        std::fprintf(stderr, "dspctl: %s\n", outcome.stopped);
        return kExitNoConnection;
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
    out += std::string(",\"result\":") + json::Quoted(end.result);
    out += ",\"volume_ml\":" + std::to_string(end.volume);
    out += std::string(",\"stop_acknowledged\":") +
           (!end.stopSent ? "null" : end.stopAcknowledged ? "true" : "false");
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

int CommandFill(Session& s, const Options& o)
{
    const Controller& controller = TheController();
    // The nozzle count comes with the main settings: a nozzle the controller lacks gets no start.
    ReadNotes notes;
    const int head = ReadHead(s, o.address, &notes, false);
    if (head != kExitDone)
        return head;
    if (o.nozzle > notes.rows) {
        std::fprintf(stderr, "dspctl: the controller has %d nozzle(s); there is no nozzle %d\n", notes.reported,
                     o.nozzle);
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
    FillingSession session(kFillingSilenceMs, stallMs, MonotonicMs());
    uint32_t lastShown = 0;
    bool shownOnce = false;
    uint32_t volume = 0;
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
    // Each end goes to the fillings record; a record that cannot be written is told and changes nothing else.
    auto record = [&](FillingEnd end) {
        FillingRecord r;
        r.time = std::time(nullptr);
        r.port = s.Name();
        r.address = o.address;
        r.kind = controller.ControllerKind();
        r.ident = controller.ControllerIdentText();
        r.nozzle = o.nozzle;
        r.doseMl = o.fulltank ? kFullTankDoseMl : kTestDoseMl;
        r.volumeMl = volume;
        r.end = end;
        std::string reason;
        if (!AppendFilling(kFillingsFileName, r, &reason))
            std::fprintf(stderr, "dspctl: Cannot write the test fillings record: %s\n", reason.c_str());
    };
    for (;;) {
        if (stopRequested) {
            const bool acknowledged = stop("interrupted");
            record(FillingEnd::Stopped);
            std::fprintf(stderr, "dspctl: interrupted; %s\n",
                         acknowledged ? "the filling was stopped" : "the stop was not acknowledged");
            return kExitInterrupted;
        }
        const uint32_t asked = MonotonicMs();
        const FillingReport report = PollFilling(s.Trk(), i);
        const uint32_t now = MonotonicMs();
        const FillingSession::Step step = session.Take(report, asked, now);
        volume = step.volume;
        switch (step.outcome) {
        case FillingOutcome::None:
            if (report.answered && report.phase == FillingPhase::Delivering && !o.json &&
                (terminal || !shownOnce || now - lastShown >= kPlainProgressMs)) {
                ShowFilling(terminal, "vol.", volume, false);
                lastShown = now;
                shownOnce = true;
            }
            break;
        case FillingOutcome::Finished:
        case FillingOutcome::Stopped: {
            const bool finished = step.outcome == FillingOutcome::Finished;
            record(finished ? FillingEnd::Finished : FillingEnd::Stopped);
            if (o.json)
                PrintFillEnd(o, {finished ? "finished" : "stopped", volume, false, false});
            else
                ShowFilling(terminal, finished ? "fin" : "stp", volume, true);
            return kExitDone;
        }
        case FillingOutcome::Stalled: {
            const bool acknowledged = stop("stalled");
            record(FillingEnd::Stalled);
            std::fprintf(stderr, "dspctl: the volume has stayed at %u.%02u l for %d s while the nozzle delivers; %s\n",
                         volume / 1000, (volume / 10) % 100, o.stallSeconds,
                         acknowledged ? "the filling was stopped" : "the stop was not acknowledged");
            return kExitNoConnection;
        }
        case FillingOutcome::NoAnswer:
            endProgressLine();
            record(FillingEnd::NoAnswer);
            PrintFillEnd(o, {"no_answer", volume, false, false});
            std::fprintf(stderr, "dspctl: the nozzle stopped answering\n");
            return kExitNoConnection;
        case FillingOutcome::BackAtRest:
            // As the window's button: a nozzle back at rest has no filling to follow any more.
            endProgressLine();
            PrintFillEnd(o, {"at_rest", volume, false, false});
            std::fprintf(stderr, "dspctl: the nozzle is at rest again; the filling ended without a result\n");
            return kExitRefused;
        }
        SleepMs(kFillPollMs);
    }
}

int CommandDiag(Session& s, const Options& o)
{
    const Controller& controller = TheController();
    const int address = o.address;
    ReadNotes notes;
    const int head = ReadHead(s, address, &notes);
    if (head != kExitDone)
        return head;
    if (controller.ControllerKind() != 2) {
        std::fprintf(stderr, "dspctl: a kind %d controller has no CNG diagnostics\n", controller.ControllerKind());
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
                json += (i > 0 ? "," : "") + json::Quoted(PortNameList[i]);
            else
                std::printf("%s\n", PortNameList[i]);
        }
        if (o.json)
            std::printf("{\"ports\":[%s]}\n", json.c_str());
        return kExitDone;
    }
    // A backup to compare is read before the port is opened: a file that is no backup sends nothing.
    BackupImage compared;
    if (o.command == "compare") {
        if (o.files.size() == 2)
            return CompareBackupFiles(o.files[0], o.files[1], o.json);
        const int loaded = LoadBackupFile(o.files[0], &compared);
        if (loaded != kExitDone)
            return loaded;
    }
    pollTimeoutUnits = kControllerPollTimeoutUnits;
    Session session;
    const int opened = session.Open(o);
    if (opened != kExitDone)
        return opened;
    const ControllerLine line{session.Trk(), session.Port(), session.Name(), o.address};
    if (o.command == "totals")
        return CommandTotals(line, o.json);
    if (o.command == "backup")
        return CommandBackup(line, o.out, o.json);
    if (o.command == "compare")
        return CompareWithController(compared, line, o.json);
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

// Where dspcal.ini is read and port.out, the journal and a relative trace are written: entered before the
// port system starts, so that a folder that will not do stops dspctl before anything is sent.
int EnterWorkingFolder(const Options& o)
{
    std::string reason;
    if (o.userFolder) {
        // The window's own folder, made and filled as the window makes it, and then tried for writing.
        const std::string folder = EnterUserFolder(&reason);
        if (folder.empty() || EnterFolder(folder, &reason).empty()) {
            std::fprintf(stderr, "dspctl: --user-folder: %s; nothing sent\n", reason.c_str());
            return kExitNoFolder;
        }
    } else if (o.folderGiven && EnterFolder(Utf8FromCommandLine(o.folder), &reason).empty()) {
        std::fprintf(stderr, "dspctl: --folder: %s; nothing sent\n", reason.c_str());
        return kExitNoFolder;
    }
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    bool exitNow = false;
    const int parsed = ParseArguments(argc, argv, &options, &exitNow);
    if (parsed != kExitDone || exitNow)
        return parsed;
    const int entered = EnterWorkingFolder(options);
    if (entered != kExitDone)
        return entered;
    // The report reads two files and writes one: no port, no port.out.
    if (options.command == "report")
        return RunReport({options.out, options.journalFile, options.fillingsFile, options.fromText, options.toText,
                          options.addressGiven ? options.address : 0, options.json});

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
