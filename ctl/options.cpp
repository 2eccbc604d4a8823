// dspctl's command line: the usage text, and the arguments read into Options with every wrong use refused
// before anything is done.
#include "ctl/options.h"
#include "ctl/exit_codes.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ports/port_name.h"
#include "settings/report.h"
#include "settings/verification_settings.h"
#include "support/numbers.h"

#ifndef DSPCAL_VERSION
// The version printed by --version when the build defines none.
#define DSPCAL_VERSION "unknown"
#endif

// Appended to the --port refusal message, so the user sees which names are accepted.
const char kPortNameRule[] =
    "a serial port is a name as 'dspctl ports' lists it (ttyUSB0, COM3), never a path; a network one is "
    "TCPC_<IPv4 address>:<port> or TCPS_<port>, with nothing after it";

namespace {

// Printed to stdout by --help and -h. The exit codes listed at its end are the values the commands
// return.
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
    "  reference --nozzle N --litres X [--port P] [--address A]\n"
    "                             the reference standard's reading X (litres; '.' or ',') for nozzle N's last\n"
    "                             finished test filling: its error in % and whether it is within the\n"
    "                             permitted error (exit 6 when outside); opens no port\n"
    "  write --nozzle N --from-references\n"
    "                             \"Write\" with the value 10 x mean(reference / indicated) of the nozzle's\n"
    "                             fillings with a reference since its last confirmed write\n"
    "  standard [--name T --serial T --certificate T --valid-until YYYY-MM-DD] [--engineer NAME]\n"
    "           [--mpe P]         the reference standard, the engineer and the permitted error kept in the\n"
    "                             working folder (dspcal-verification.ini); with no option it prints them\n"
    "  totals                     each nozzle's total as the controller reports it: its 8-digit number,\n"
    "                             with no unit assumed\n"
    "  backup --out FILE.json     what \"Read..\" reads (with the raw blocks) and each nozzle's total, into\n"
    "                             FILE.json, written whole or not at all; nothing is written to the controller\n"
    "  compare A.json (B.json | --port P [--address A])\n"
    "                             backup A against backup B or the controller now (read as backup reads it):\n"
    "                             one line per difference, what differs, its value in A and in B\n"
    "\n"
    "Options:\n"
    "  --port NAME      the port (default: the one saved in dspcal.ini, else the first discovered): a\n"
    "                   name as 'dspctl ports' lists it (ttyUSB0, COM3), never a path, or\n"
    "                   TCPC_<IPv4 address>:<port>, TCPS_<port>\n"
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
    "  --mpe P          the permitted error in % for this command (default: the working folder's, else\n"
    "                   1.5); with standard it is kept\n"
    "  --json           the result as one JSON object on stdout (every command; not with --help,\n"
    "                   --version)\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit codes: 0 done; 1 wrong usage (a bad address, port name or value, a nozzle the controller does not\n"
    "have, or a value the range rules skip; nothing started or written); 2 no connection, time-out,\n"
    "unreadable settings, a nozzle row that could not be read, a filling stopped because its volume stood\n"
    "still, or a working folder that cannot be made or written (nothing sent); 3 refused by the controller\n"
    "(wrong password, password entry locked, settings key off, pump busy, no diagnostics); 4 written but not\n"
    "confirmed by the read-back; 5 compare: the two differ; 6 reference: outside the permitted error; 130 fill interrupted (the filling was stopped).\n";

// Writes the message to stderr and returns kExitUsage, so that every check can end with return
// UsageError(...).
int UsageError(const std::string& text)
{
    std::fprintf(stderr, "dspctl: %s\nTry 'dspctl --help'.\n", text.c_str());
    return kExitUsage;
}

// The whole text must be consumed: "8x" stops strtol at 'x' and is refused. The empty check is
// needed because strtol on "" leaves end at the terminating '\0' and would yield 0 as if valid.
// Range checks use the long result, so a value beyond lowest and highest is refused however large
// it is.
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

}  // namespace

// Returns an exit code. kExitDone with *exitNow set means that --help or --version has already
// printed, and the caller should stop. Options are read first, then checked against the command in
// the rules after the loop.
int ParseArguments(int argc, char** argv, Options* o, bool* exitNow)
{
    *exitNow = false;
    // argv[0], the program's own name, is skipped.
    std::vector<std::string> args(argv + 1, argv + argc);
    // --json is looked for over all the arguments first, so that "--help --json" is refused even
    // though --help comes first in the loop.
    bool json = false;
    for (const std::string& a : args)
        json = json || a == "--json";
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // next consumes the following argument by advancing k, so a value that begins with '-' is
        // taken as a value and not as an option; at the end of the list it returns false, and each
        // option reports its own usage error.
        auto next = [&](std::string* out) {
            if (k + 1 >= args.size())
                return false;
            *out = args[++k];
            return true;
        };
        std::string v;
        long n = 0;
        // --help and --version write plain text, which cannot be one JSON object.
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
            // Refused before any folder is entered or port opened: a path would open whatever it leads to.
            if (CheckPortName(o->port.c_str()) == PortNameKind::Refused)
                return UsageError("--port " + o->port + " is not a port name: " + kPortNameRule);
            o->portGiven = true;
        } else if (a == "--address") {
            // ParseBusAddress checks the hexadecimal form and the range 1 to FF.
            if (!next(&v) || !ParseBusAddress(v, &o->address))
                return UsageError("--address needs a hexadecimal address from 1 to FF");
            o->addressGiven = true;
        } else if (a == "--password") {
            // The password is kept as text and not checked here.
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
            // Only the number's range is checked here; whether the controller has that nozzle is
            // known only after its settings are read.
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
            // The trimmed text is stored, not the double: the controller module reads the text
            // again in the same way, so both sides see the same characters. x only serves the
            // check.
            if (!ParseDecimalText(v, &trimmed, &x))
                return UsageError("Wrong value entered (" + v + ")");
            o->value = trimmed;
            o->valueGiven = true;
        } else if (a == "--filling-ml") {
            // The upper bound 2000000000 still fits a 32-bit long, so the check holds on every
            // platform.
            if (!next(&v) || !ParseInt(v, 10, 1, 2000000000L, &n))
                return UsageError("--filling-ml needs the millilitres the dispenser showed");
            o->fillingMl = n;
            o->fillingGiven = true;
        } else if (a == "--mpe") {
            if (!next(&v) || !ParseMpePercent(v, &o->mpeHundredths))
                return UsageError("--mpe needs a permitted error in percent, above 0 and at most 10, two decimals");
            o->mpeGiven = true;
        } else if (a == "--litres") {
            if (!next(&o->litres))
                return UsageError("--litres needs the litres the reference standard measured");
            o->litresGiven = true;
        } else if (a == "--from-references") {
            o->fromReferences = true;
        } else if (a == "--name" || a == "--serial" || a == "--certificate" || a == "--valid-until" ||
                   a == "--engineer") {
            std::string text;
            // SettingText gives the stored form; it must also be non-empty, so a blank name is
            // refused as missing.
            if (!next(&v) || !SettingText(v, &text) || text.empty())
                return UsageError(a + " needs a text of at most 100 characters, without ';' or control characters");
            if (a == "--engineer") {
                o->engineer = text;
                o->engineerGiven = true;
            } else {
                (a == "--name" ? o->standardName : a == "--serial" ? o->standardSerial
                                               : a == "--certificate" ? o->standardCertificate
                                                                     : o->standardValidUntil) = text;
                o->standardGiven = true;
            }
        } else if (a == "--stall-seconds") {
            // kLongestStallSeconds bounds the seconds, and fill multiplies them by 1000 in 32
            // bits.
            if (!next(&v) || !ParseInt(v, 10, 1, kLongestStallSeconds, &n))
                return UsageError("--stall-seconds needs whole seconds from 1 to " +
                                  std::to_string(kLongestStallSeconds));
            o->stallSeconds = static_cast<int>(n);
            o->stallGiven = true;
        } else if (a == "--from" || a == "--to") {
            // Kept as text because the meaning depends on the command: dates for report,
            // hexadecimal bus addresses otherwise. They are read only after the loop, once the
            // command is known.
            if (!next(&v))
                return UsageError(a + " needs a value");
            (a == "--from" ? o->fromText : o->toText) = v;
            (a == "--from" ? o->fromGiven : o->toGiven) = true;
        } else if (a == "--journal" || a == "--fillings") {
            // A reference to the chosen field, so next writes the file name straight into it.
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
    // Both name a working folder, and neither may silently win.
    if (o->userFolder && o->folderGiven)
        return UsageError("--user-folder and --folder name two working folders; give one");
    static const char* const commands[] = {"ports", "read", "write", "fill", "diag", "scan", "totals", "backup",
                                           "compare", "report", "reference", "standard"};
    bool known = false;
    for (const char* c : commands)
        known = known || o->command == c;
    // Checked before the unknown-command test, so an empty command gets its own message.
    if (o->command.empty())
        return UsageError("no command given");
    if (!known)
        return UsageError("unknown command " + o->command);
    if ((o->command == "write" || o->command == "fill" || o->command == "reference") && o->nozzle == 0)
        return UsageError(o->command + " needs --nozzle N");
    // Exactly one value source must be given: counting each as 1, a sum of 0 or of 2 or more is
    // refused.
    if (o->command == "write" && (o->valueGiven ? 1 : 0) + (o->fillingGiven ? 1 : 0) + (o->fromReferences ? 1 : 0) != 1)
        return UsageError("write needs one of --value X, --filling-ml V and --from-references");
    if (o->fromReferences && o->command != "write")
        return UsageError("--from-references belongs to write");
    // This works both ways: --litres outside reference is refused, and reference without --litres
    // is refused.
    if (o->litresGiven != (o->command == "reference"))
        return UsageError(o->litresGiven ? "--litres belongs to reference" : "reference needs --litres X");
    if ((o->standardGiven || o->engineerGiven) && o->command != "standard")
        return UsageError("--name, --serial, --certificate, --valid-until and --engineer belong to standard");
    // Any one of the four standard options requires all four, so that the kept standard is
    // complete.
    if (o->standardGiven) {
        long long day = 0;
        if (o->standardName.empty() || o->standardSerial.empty() || o->standardCertificate.empty() ||
            o->standardValidUntil.empty())
            return UsageError("standard needs all of --name, --serial, --certificate and --valid-until");
        // Used only to validate the date's form; the day number is discarded.
        if (!ParseIsoDate(o->standardValidUntil, &day))
            return UsageError("--valid-until needs a date YYYY-MM-DD");
    }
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
        // Valid YYYY-MM-DD texts are fixed-width and zero-padded, so comparing the strings orders
        // them as the dates.
        if (o->fromGiven && o->toGiven && o->fromText > o->toText)
            return UsageError("--from is after --to");
    } else {
        if (!o->journalFile.empty() || !o->fillingsFile.empty())
            return UsageError("--journal and --fillings belong to report");
        // Outside report, --from and --to are bus addresses, parsed into o->from and o->to under
        // the same rule as --address.
        if (o->fromGiven && !ParseBusAddress(o->fromText, &o->from))
            return UsageError("--from needs a hexadecimal address from 1 to FF");
        if (o->toGiven && !ParseBusAddress(o->toText, &o->to))
            return UsageError("--to needs a hexadecimal address from 1 to FF");
    }
    // For report, from and to are not set here, so this compares whatever values they already
    // hold; for scan it refuses a range that runs backwards.
    if (o->from > o->to)
        return UsageError("--from is above --to");
    return kExitDone;
}
