// The program itself on the test display: it starts, shows its window, and ends cleanly when the window
// is closed, in English without a catalogue and in Russian with one; a write that a kill cut off in its
// folder is journalled before its event loop, and an alert over the window says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dspctl_test_support.h"
#include "sim/sim.h"
#include "window_test_support.h"

// Last: its macros (Status, True ...) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

struct PipeCloser {
    void operator()(std::FILE* f) const { pclose(f); }
};

std::string Shell(const std::string& command)
{
    std::unique_ptr<std::FILE, PipeCloser> pipe(popen((command + " 2>/dev/null").c_str(), "r"));
    if (!pipe)
        return "";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The number after "name:" in xwininfo's report, or -1.
int WinInfoField(const std::string& report, const std::string& name)
{
    const size_t at = report.find(name + ":");
    if (at == std::string::npos)
        return -1;
    return std::atoi(report.c_str() + at + name.size() + 1);
}

// Removes a scratch folder however the test leaves the scope.
struct ScratchFolder {
    fs::path path;
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Under LeakSanitizer the font stack below the toolkit reports what it keeps until exit.
std::string LsanOptions()
{
    const char* lsan = std::getenv("LSAN_OPTIONS");
    if (lsan != nullptr && std::strstr(lsan, "suppressions=") != nullptr)
        return lsan;
    return std::string(lsan != nullptr ? lsan : "") + ":suppressions=" + std::getenv("DSPCAL_SOURCE_DIR") +
           "/tests/data/app_lsan.supp";
}

class Program {
public:
    // One started by the caller.
    explicit Program(pid_t started) : pid(started) {}

    Program(const fs::path& workDir, const fs::path& devDir)
    {
        const std::string binary = std::string(std::getenv("DSPCAL_BINARY_DIR")) + "/app/dspcal";
        pid = fork();
        if (pid == 0) {
            if (chdir(workDir.c_str()) != 0)
                _exit(126);
            setenv("DSPCAL_DEV_DIR", devDir.c_str(), 1);
            setenv("LSAN_OPTIONS", LsanOptions().c_str(), 1);
            execl(binary.c_str(), "dspcal", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    ~Program()
    {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The id of the program's visible window, or "" when none appears.
    std::string WaitForWindow()
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            // Other tests may show windows of the same title on this display: look for this process's.
            const std::string id =
                Trimmed(Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name ."));
            if (!id.empty() && id.find('\n') == std::string::npos)
                return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    // The ids of the program's visible windows once there are count of them, or those there are after a
    // generous wait.
    std::vector<std::string> WaitForWindows(size_t count)
    {
        std::vector<std::string> ids;
        for (int attempt = 0; attempt < 400; ++attempt) {
            ids.clear();
            std::istringstream listed(Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid)));
            for (std::string id; std::getline(listed, id);)
                if (!id.empty())
                    ids.push_back(id);
            if (ids.size() == count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ids;
    }

    // The exit status once the process has ended, or -1 if it is still running after a generous wait.
    int WaitForExit()
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    pid_t pid = -1;
    bool exited = false;
};

TEST(ProgramTest, ShowsItsWindowAndEndsWhenItIsClosed)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    struct Case {
        const char* name;
        bool withFiles;
        const char* title;
    };
    const Case cases[] = {
        {"no catalogue, no logo", false, "dspcal"},
        {"Russian catalogue and logo beside it", true, "dspcal — калибровка ТРК КПГ"},
    };
    const fs::path build = std::getenv("DSPCAL_BINARY_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/dspcal-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const ScratchFolder scratch{pattern};
        const fs::path& root = scratch.path;
        const fs::path work = root / "work";
        const fs::path dev = root / "dev";  // no ports: nothing on this machine is touched
        fs::create_directories(work);
        fs::create_directories(dev);
        if (c.withFiles) {
            fs::create_directories(work / "ru");
            fs::copy_file(build / "app/ru/dspcal.mo", work / "ru/dspcal.mo");
            fs::copy_file(build / "app/logo.bmp", work / "logo.bmp");
        }

        {
            Program program(work, dev);
            ASSERT_GT(program.pid, 0);
            const std::string window = program.WaitForWindow();
            ASSERT_FALSE(window.empty()) << "no window appeared";

            const std::string info = Shell("xwininfo -id " + window);
            EXPECT_EQ(WinInfoField(info, "Width"), 519) << info;
            EXPECT_EQ(WinInfoField(info, "Height"), 295) << info;
            EXPECT_EQ(WinInfoField(info, "Absolute upper-left X"), 302) << info;
            EXPECT_EQ(WinInfoField(info, "Absolute upper-left Y"), 339) << info;
            EXPECT_EQ(Trimmed(Shell("xdotool getwindowname " + window)), c.title);
            const std::string icon = Shell("xprop -id " + window + " _NET_WM_ICON");
            EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos);
            EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos);

            // Escape closes an FLTK window; the last window closed ends the event loop.
            Shell("xdotool windowfocus --sync " + window + " key Escape");
            EXPECT_EQ(program.WaitForExit(), 0);
        }
        ASSERT_TRUE(fs::exists(work / "port.out"));
        EXPECT_EQ(fs::file_size(work / "port.out"), 20u);
    }
}

// What a window manager sends when the window's close button is clicked; false when it could not be sent.
bool AskToClose(const std::string& window)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = std::stoul(window);
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, close.xclient.window, False, NoEventMask, &close) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// A "Write" by dspctl killed part-way against the simulator, then the program started in the same folder
// (its ports in the case's dev/): before its event loop it journals the nozzle as not confirmed with what the
// controller holds and clears the record, and an alert over its window says so; closed, it ends cleanly.
class ProgramStartTest : public dspctltest::DspctlCase {};

TEST_F(ProgramStartTest, SettlesAWriteKilledPartWayAndSaysSoInAnAlert)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    // Under LeakSanitizer the program's stderr holds only what it says itself: no list of suppressions.
    const std::string quietLeakCheck = "LSAN_OPTIONS=" + LsanOptions() + ":print_suppressions=0";
    struct Case {
        const char* name;
        uint32_t unanswered;  // the block written that goes unanswered: the write waits there for its kill
        size_t heard;         // exchanges of the write heard, the unanswered one last, when the kill comes
    };
    const Case cases[] = {
        {"after the record, the counter unanswered", 0x4001, 3},
        {"after the counter, the commit unanswered", 0x88FFFF, 4},
    };
    const std::string program = std::string(std::getenv("DSPCAL_BINARY_DIR")) + "/app/dspcal";
    const std::string journal = dir + "/dspcal-journal.csv";
    const std::string record = dir + "/dspcal-write-intent.csv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journal);
        sim::ControllerConfig config = windowtest::SimulatedController(1);
        config.password = 5173;
        config.nozzle[0][0].coefficient = 1.0;
        Serve(config);
        sim::Fault f;
        f.kind = sim::FaultKind::NoReply;
        f.blockAddress = c.unanswered;
        f.on = sim::Mask(sim::ExchangeType::BlockWrite);
        simulator->ScriptFault(f);
        const size_t read = windowtest::FullRead(1, 4).size();

        const pid_t writer = Spawn({"write", "--nozzle", "1", "--value", "10.5"});
        ASSERT_TRUE(simulator->WaitForExchanges(read + c.heard, 20000))
            << windowtest::Describe(simulator->Transcript());
        kill(writer, SIGKILL);
        ASSERT_EQ(Finish(writer).code, 128 + SIGKILL);
        ASSERT_TRUE(fs::exists(record));
        ASSERT_EQ(windowtest::JournalRows(journal).size(), 1u) << "the write never got to its own line";

        Program started(dspctltest::SpawnProgramIn(
            program, dir, {}, {"DSPCAL_DEV_DIR=" + dir + "/dev", quietLeakCheck}));
        ASSERT_GT(started.pid, 0);
        // The window, then the alert over it: the settling is done before the alert is shown.
        const std::vector<std::string> windows = started.WaitForWindows(2);
        ASSERT_EQ(windows.size(), 2u) << "no alert over the window; the program said: "
                                      << dspctltest::ReadFile(dir + "/err.txt");
        const bool firstIsMain = Trimmed(Shell("xdotool getwindowname " + windows[0])) == "dspcal";
        const std::string window = windows[firstIsMain ? 0 : 1];
        const std::string alert = windows[firstIsMain ? 1 : 0];
        EXPECT_EQ(Trimmed(Shell("xdotool getwindowname " + window)), "dspcal");
        char over[32];
        std::snprintf(over, sizeof over, "0x%lx", std::stoul(window));
        EXPECT_EQ(Trimmed(Shell("xprop -id " + alert + " WM_TRANSIENT_FOR")),
                  std::string("WM_TRANSIENT_FOR(WINDOW): window id # ") + over);
        EXPECT_EQ(Trimmed(Shell("xprop -id " + alert + " _NET_WM_STATE")),
                  "_NET_WM_STATE(ATOM) = _NET_WM_STATE_MODAL");

        EXPECT_FALSE(fs::exists(record));
        const auto rows = windowtest::JournalRows(journal);
        ASSERT_EQ(rows.size(), 2u) << dspctltest::ReadFile(journal);
        const uint64_t held = simulator->WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); });
        const unsigned counter = simulator->WithController([](sim::Controller& k) { return k.ChangeCounter(0, 0); });
        EXPECT_NE(held, 4294967296ull) << "the controller took the new record before the kill";
        EXPECT_EQ(rows[1][windowtest::kJournalNozzle], "1");
        EXPECT_EQ(rows[1][windowtest::kJournalPort], "ttyUSB0");
        EXPECT_EQ(rows[1][windowtest::kJournalOldCoefficient], "1.000000");
        EXPECT_EQ("* " + rows[1][windowtest::kJournalNewCoefficient], windowtest::CoefficientText(held));
        EXPECT_EQ(rows[1][windowtest::kJournalNewCounter], std::to_string(counter));
        EXPECT_EQ(rows[1][windowtest::kJournalResult], "not confirmed");
        const std::string told = "dspcal: A write that was cut off is in the journal now, as not confirmed, with "
                                 "what the controller holds\nNozzles: 1\n";
        EXPECT_EQ(dspctltest::ReadFile(dir + "/err.txt"), told);

        // Return takes the alert away; the window stays until it is closed, and the program ends cleanly.
        Shell("xdotool windowfocus --sync " + alert + " key Return");
        EXPECT_EQ(started.WaitForWindows(1), std::vector<std::string>{window});
        ASSERT_TRUE(AskToClose(window));
        EXPECT_EQ(started.WaitForExit(), 0);
        EXPECT_EQ(dspctltest::ReadFile(dir + "/err.txt"), told) << "nothing more is said";

        // Settled once: the next start has nothing to journal or tell, and ends as soon as it is closed.
        Program again(dspctltest::SpawnProgramIn(
            program, dir, {}, {"DSPCAL_DEV_DIR=" + dir + "/dev", quietLeakCheck}));
        ASSERT_GT(again.pid, 0);
        const std::vector<std::string> only = again.WaitForWindows(1);
        ASSERT_EQ(only.size(), 1u);
        ASSERT_TRUE(AskToClose(only[0]));
        EXPECT_EQ(again.WaitForExit(), 0);
        EXPECT_EQ(dspctltest::ReadFile(dir + "/err.txt"), "");
        EXPECT_EQ(windowtest::JournalRows(journal).size(), 2u);

        simulator.reset();
    }
}

}  // namespace
