// dspctl: reads, writes, fills and scans from the command line what the window does with its buttons, through
// the same controller module, so the wire sees the same bytes. Data goes to stdout, messages to stderr.
// Here: main, the working folder, the port and the command's dispatch; the command line is read in options.cpp,
// the commands are in commands.h, backup.h and report_command.h.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "ctl/backup.h"
#include "ctl/commands.h"
#include "ctl/exit_codes.h"
#include "ctl/json_text.h"
#include "ctl/options.h"
#include "ctl/report_command.h"
#include "ctl/session.h"
#include "ctl/verification_command.h"
#include "ports/discovery.h"
#include "ports/port.h"
#include "ports/port_name.h"
#include "ports/usb.h"
#include "protocol/controller.h"
#include "protocol/frame_trace.h"
#include "protocol/interrupted_write.h"
#include "protocol/trk.h"
#include "settings/saved_port.h"
#include "settings/user_folder.h"
#include "settings/write_intent.h"
#include "support/tick.h"

// The commands' stop flag (commands.h).
std::atomic<bool> stopRequested{false};

int Session::Open(const Options& o)
{
    std::string name = o.port;
    const char* from = "given";
    if (!o.portGiven) {
        name = SavedPortName();
        from = "saved in dspcal.ini";
        if (name.empty() && PortNameCount > 0) {
            name = PortNameList[0];
            from = "found first";
        }
    }
    if (name.empty()) {
        std::fprintf(stderr, "dspctl: no port found; name one with --port\n");
        return kExitNoConnection;
    }
    // --port was checked with the other arguments; a saved or discovered name is checked here, before opening.
    if (CheckPortName(name.c_str()) == PortNameKind::Refused) {
        std::fprintf(stderr, "dspctl: the port %s (%s) is not a port name: %s\n", name.c_str(), from, kPortNameRule);
        return kExitUsage;
    }
    const int status = connection_.Open(name);
    if (!connection_.IsOpen()) {
        const std::string reason = PortOpenReason(status);
        std::fprintf(stderr, "dspctl: port %s could not be opened%s%s\n", name.c_str(), reason.empty() ? "" : ": ",
                     reason.c_str());
        return kExitNoConnection;
    }
    return kExitDone;
}

namespace {

// A working folder that cannot be made or written is no more usable than a line that does not answer.
constexpr int kExitNoFolder = kExitNoConnection;

// Who is on a TCP server port (TCPS_<port>), which listens on every address: said as it changes.
void TellPeer(uint16_t, PortPeerEvent event, const char* peer)
{
    switch (event) {
    case PortPeerEvent::Connected:
        std::fprintf(stderr, "dspctl: peer %s connected\n", peer);
        break;
    case PortPeerEvent::Refused:
        std::fprintf(stderr, "dspctl: peer %s refused: another peer is served\n", peer);
        break;
    case PortPeerEvent::Gone:
        std::fprintf(stderr, "dspctl: peer %s gone\n", peer);
        break;
    }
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
    Session session;
    const int opened = session.Open(o);
    if (opened != kExitDone)
        return opened;
    const ControllerLine line{session.Trk(), session.TheController(), session.Port(), session.Name(), o.address};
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

// A write that a crash or a kill cut off in this folder is put in the journal before anything else is done
// here; what was done is told on stderr.
void SettleCutOffWrite()
{
    Session session;
    const SettledWrite settled = SettleInterruptedWrite(session.Trk(), "");
    const char* key = SettledWriteKey(settled);
    if (key == nullptr)
        return;
    if (settled.result == Settling::Settled)
        std::fprintf(stderr, "dspctl: %s (nozzles %s)\n", key, settled.nozzles.c_str());
    else
        std::fprintf(stderr, "dspctl: %s: %s\n", key, settled.reason.c_str());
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
    // The report, reference and standard read and write files only: no port, no port.out, unless a write cut
    // off is to be settled.
    if (options.command == "report" || options.command == "reference" || options.command == "standard") {
        if (WriteIntentPresent(kWriteIntentFileName)) {
            TickStart();
            PortSystemStart();
            SettleCutOffWrite();
            PortSystemStop();
            TickStop();
        }
        if (options.command == "reference")
            return CommandReference(options);
        if (options.command == "standard")
            return CommandStandard(options);
        return RunReport({options.out, options.journalFile, options.fillingsFile, options.fromText, options.toText,
                          options.addressGiven ? options.address : 0, options.json,
                          SettingsInForce(options).mpeHundredths});
    }

    TickStart();
    PortSystemStart();
    PortSetPeerHook(TellPeer);
    FrameTrace trace;
    if (!options.trace.empty()) {
        std::string reason;
        if (!trace.Start(options.trace, &reason)) {
            std::fprintf(stderr, "dspctl: cannot write the trace %s: %s\n", options.trace.c_str(), reason.c_str());
            PortSystemStop();
            TickStop();
            return kExitUsage;
        }
    }
    SettleCutOffWrite();
    const int result = Run(options);
    trace.Stop();
    PortSetPeerHook(nullptr);
    PortSystemStop();
    TickStop();
    std::fflush(stdout);
    return result;
}
