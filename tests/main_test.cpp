// The program itself on the test display: it starts, shows its window, and ends cleanly when the window
// is closed, in English without a catalogue and in Russian with one.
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

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

class Program {
public:
    Program(const fs::path& workDir, const fs::path& devDir)
    {
        const std::string binary = std::string(std::getenv("DSPCAL_BINARY_DIR")) + "/app/dspcal";
        pid = fork();
        if (pid == 0) {
            if (chdir(workDir.c_str()) != 0)
                _exit(126);
            setenv("DSPCAL_DEV_DIR", devDir.c_str(), 1);
            // Under LeakSanitizer the font stack below the toolkit reports what it keeps until exit.
            const char* lsan = std::getenv("LSAN_OPTIONS");
            if (lsan == nullptr || std::strstr(lsan, "suppressions=") == nullptr) {
                const std::string options = std::string(lsan != nullptr ? lsan : "") + ":suppressions=" +
                                            std::getenv("DSPCAL_SOURCE_DIR") + "/tests/data/app_lsan.supp";
                setenv("LSAN_OPTIONS", options.c_str(), 1);
            }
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

}  // namespace
