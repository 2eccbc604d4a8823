// read, diag and scan: the commands that only read, and the reads of the controller that every command of the
// controller module begins with.
#include "ctl/commands.h"
#include "ctl/exit_codes.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "ctl/json_text.h"
#include "ctl/terminal.h"
#include "protocol/controller.h"
#include "protocol/trk.h"

namespace {

// scan: how long one address has to answer once its request has gone out.
constexpr int kScanTimeoutMs = 120;

// "Read.." as the window does it (scope: how much of it). kExitDone or the exit code after the message.
int ReadFromController(Session& s, int address, ReadNotes* notes, ReadScope scope = ReadScope())
{
    // ReadController does the whole exchange with the session's protocol object, controller, port
    // and address, and fills the notes as it goes. Only Done counts as success. NoConnection gets
    // a message naming the address in hex and the port; any other outcome is reported by its key.
    const ReadOutcome outcome = ReadController(s.Trk(), s.TheController(), s.Port(), address, *notes, scope);
    if (outcome == ReadOutcome::Done)
        return kExitDone;
    if (outcome == ReadOutcome::NoConnection)
        std::fprintf(stderr, "dspctl: No connection (no reply from address %X on %s)\n",
                     static_cast<unsigned>(address), s.Name().c_str());
    else
        std::fprintf(stderr, "dspctl: %s\n", ReadOutcomeKey(outcome));
    // Every outcome other than Done ends with the same exit code, whichever message was printed.
    return kExitNoConnection;
}

}  // namespace

// The ident byte is taken from the controller only when it answered; otherwise identByte keeps the
// value it already had.
void ReadNotes::Identified(bool answered)
{
    if (answered)
        identByte = controller_.IdentByte();
}

// The scope turns the nozzle records off, so only the head of the controller is read; identText
// decides whether the identification text is asked for as well. diag uses this before it checks
// the kind.
int ReadHead(Session& s, int address, ReadNotes* notes, bool identText)
{
    ReadScope scope;
    scope.identText = identText;
    scope.records = false;
    return ReadFromController(s, address, notes, scope);
}

// This is the default scope, the full read that the read command prints.
int ReadAll(Session& s, int address, ReadNotes* notes)
{
    return ReadFromController(s, address, notes);
}

// Builds the fields that follow "read":true, each with its leading comma. %f always gives six
// decimals, so a coefficient of 1.5 becomes "1.500000". The change counter is null when the
// controller keeps none.
std::string NozzleValuesJson(const Controller& controller, int i)
{
    char coefficient[64];
    std::snprintf(coefficient, sizeof coefficient, "%f", static_cast<double>(controller.NozzleCoefficient(i)));
    std::string out = std::string(",\"coefficient\":") + coefficient;
    out += ",\"change_counter\":" +
           (controller.HasChangeCounter() ? std::to_string(controller.NozzleChangeCounter(i)) : std::string("null"));
    return out;
}

namespace {

// Prints one JSON object line, or labelled text lines. The addressed side is printed 1-based from
// SideIndex.
void PrintRead(const Session& s, int address, const ReadNotes& notes, bool json)
{
    const Controller& controller = s.TheController();
    if (json) {
        std::string out = "{";
        out += "\"port\":" + json::Quoted(s.Name());
        out += ",\"address\":" + std::to_string(address);
        out += ",\"ident_byte\":" + std::to_string(notes.identByte);
        const std::string& ident = controller.ControllerIdentText();
        out += ",\"identification\":" + (ident.empty() ? std::string("null") : json::Quoted(ident));
        out += ",\"kind\":" + std::to_string(controller.ControllerKind());
        out += ",\"sides\":" + std::to_string(controller.SideTotal());
        out += ",\"side\":" + std::to_string(controller.SideIndex() + 1);
        // nozzle_count comes from the notes, while the list below runs over the controller's
        // NozzleTotal.
        out += ",\"nozzle_count\":" + std::to_string(notes.reported);
        out += ",\"nozzles\":[";
        for (int i = 0; i < controller.NozzleTotal(); ++i) {
            if (i > 0)
                out += ",";
            // An unread nozzle gets only its number and "read":false, with no values.
            const bool read = controller.NozzleRecordRead(i);
            out += "{\"nozzle\":" + std::to_string(i + 1) + ",\"read\":" + (read ? "true" : "false");
            if (read)
                out += NozzleValuesJson(controller, i);
            out += "}";
        }
        out += "],\"common_counter\":";
        out += controller.CommonCounterRead() ? std::to_string(controller.CommonCounterValue()) : std::string("null");
        out += ",\"common_counter_date\":";
        // The date is given only when the common counter was read and the controller keeps change
        // counters; otherwise it is null.
        out += controller.CommonCounterRead() && controller.HasChangeCounter()
                   ? json::Quoted(controller.CommonCounterDate())
                   : std::string("null");
        // Unread is unknown, never "not asked".
        out += std::string(",\"password_asked\":") +
               (!controller.PasswordStateKnown() ? "null" : PasswordAsked(controller) ? "true" : "false");
        out += "}\n";
        std::fputs(out.c_str(), stdout);
        return;
    }
    std::printf("port: %s\naddress: %X\n", s.Name().c_str(), static_cast<unsigned>(address));
    if (!controller.ControllerIdentText().empty())
        std::printf("identification: %s\n", controller.ControllerIdentText().c_str());
    std::printf("kind: %d\nsides: %d (side %d addressed)\nnozzles: %d\n", controller.ControllerKind(),
                controller.SideTotal(), controller.SideIndex() + 1, notes.reported);
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        // The text form follows the same three cases as the JSON: not read, no change counter, or
        // coefficient with counter.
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
    std::printf("password: %s\n",
                !controller.PasswordStateKnown() ? "unknown" : PasswordAsked(controller) ? "asked" : "not asked");
}

}  // namespace

// Whatever was read is printed before the checks, so a partial read still shows its rows while its
// exit code fails.
int CommandRead(Session& s, const Options& o)
{
    const Controller& controller = s.TheController();
    ReadNotes notes(controller);
    const int result = ReadAll(s, o.address, &notes);
    if (result != kExitDone)
        return result;
    PrintRead(s, o.address, notes, o.json);
    // What was read is printed; a row or a password state that did not come still fails the read, as the
    // window's "???" would.
    int unread = 0;
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        if (!controller.NozzleRecordRead(i)) {
            std::fprintf(stderr, "dspctl: nozzle %d could not be read\n", i + 1);
            ++unread;
        }
    }
    if (!controller.PasswordStateKnown()) {
        std::fprintf(stderr, "dspctl: the password state could not be read\n");
        ++unread;
    }
    // For example, two unread nozzles and an unknown password state give unread = 3: three
    // messages on stderr and kExitNoConnection.
    return unread == 0 ? kExitDone : kExitNoConnection;
}

int CommandDiag(Session& s, const Options& o)
{
    const Controller& controller = s.TheController();
    const int address = o.address;
    ReadNotes notes(controller);
    const int head = ReadHead(s, address, &notes);
    if (head != kExitDone)
        return head;
    // Only kind 2 has diagnostics. Any other kind is refused after the head read, before a
    // diagnostics request is sent.
    if (controller.ControllerKind() != 2) {
        std::fprintf(stderr, "dspctl: a kind %d controller has no CNG diagnostics\n", controller.ControllerKind());
        return kExitRefused;
    }
    int massFlow = 0;
    int pressure = 0;
    if (!ReadDiagnostics(s.Trk(), controller, &massFlow, &pressure)) {
        std::fprintf(stderr, "dspctl: no diagnostics from the controller\n");
        return kExitNoConnection;
    }
    // Both values arrive in tenths, so a mass flow of 123 prints as 12.3.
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
    // A progress line is shown only when text output goes to a terminal; JSON or redirected output
    // gets none.
    const bool terminal = !o.json && OutputIsTerminal();
    int found = 0;
    std::string answered;
    // The range is inclusive: 0x01 to 0xEF unless --from and --to narrow it.
    for (int address = o.from; address <= o.to; ++address) {
        if (terminal) {
            // The leading carriage return rewrites the same line for each address.
            std::printf("\rscanning %02X..", static_cast<unsigned>(address));
            std::fflush(stdout);
        }
        uint8_t ident = 0;
        const ExchangeResult probed = ProbeIdentification(s.Port(), address, kScanTimeoutMs, &ident);
        // A request that could not be sent ends the scan at once. A silence or any other failed
        // exchange only moves on to the next address.
        if (probed == kProbeNotSent) {
            // The progress line is blanked first so the error does not run on from it.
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
            // The comma goes before the second and later entries only.
            answered += std::string(found > 1 ? "," : "") + "{\"address\":" + std::to_string(address) +
                        ",\"kind\":" + std::to_string(KindOfIdent(ident)) + "}";
            continue;
        }
        // On a terminal, the carriage return puts the found address over the progress line, and
        // its newline keeps it while the next progress line starts below.
        std::printf("%s%02X kind %d\n", terminal ? "\r" : "", static_cast<unsigned>(address), KindOfIdent(ident));
        std::fflush(stdout);
    }
    // Fourteen spaces cover the 13 characters of "scanning XX..".
    if (terminal)
        std::printf("\r%-14s\r", "");
    // Printed whether or not anything answered: an empty list is the scan's result too.
    if (o.json)
        std::printf("{\"from\":%d,\"to\":%d,\"answered\":[%s]}\n", o.from, o.to, answered.c_str());
    // Finding nothing is a failure exit, even though the JSON line with an empty list has already
    // been printed.
    if (found == 0) {
        std::fprintf(stderr, "dspctl: no address from %02X to %02X answered\n", static_cast<unsigned>(o.from),
                     static_cast<unsigned>(o.to));
        return kExitNoConnection;
    }
    return kExitDone;
}
