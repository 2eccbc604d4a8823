// Start-up of the real program: time from exec to its window being mapped on the X display, and the
// peak resident memory of the process over its whole run.
//
// The driver watches the root window for new top-level windows being mapped (an X event, no polling),
// starts the program, takes the time of the first MapNotify of a normal window, then asks the window to
// close as a window manager would (WM_DELETE_WINDOW) and collects the child's resource usage.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalStartMs = 100;
constexpr double kGoalPeakMb = 20;
constexpr int kPatienceMs = 10000;
constexpr double kGoalIdlePercent = 0.5;
constexpr double kIdleSeconds = 10;

struct Sample {
    double mappedMs;
    double exitMs;
    long peakKb;
    double idlePercent;  // of a core, when asked for
};

// Nanoseconds every thread of process pid has run, from the scheduler's statistics.
double ProcessCpuNs(pid_t pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            if (std::FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r")) {
                double ns = 0;
                if (std::fscanf(f, "%lf", &ns) == 1)
                    total += ns;
                std::fclose(f);
            }
        }
        closedir(dir);
    }
    return total;
}

// The next X event, or false when none came within ms.
bool NextEvent(Display* display, XEvent* event, int ms)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    while (XPending(display) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left));
    }
    XNextEvent(display, event);
    return true;
}

// idleSeconds > 0: the window is then left alone that long and the program's CPU use measured.
bool RunOnce(Display* display, const char* program, Sample* sample, double idleSeconds = 0)
{
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        std::perror("exec");
        _exit(127);
    }

    Window mapped = 0;
    XEvent event;
    while (mapped == 0) {
        if (!NextEvent(display, &event, kPatienceMs)) {
            std::fprintf(stderr, "startup_bench: no window was mapped within %d ms\n", kPatienceMs);
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return false;
        }
        if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect)
            mapped = event.xmap.window;
    }
    sample->mappedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sample->idlePercent = 0;
    if (idleSeconds > 0) {
        // The start-up work settles first.
        usleep(1000000);
        const double cpuFrom = ProcessCpuNs(child);
        const Clock::time_point from = Clock::now();
        usleep(static_cast<useconds_t>(idleSeconds * 1e6));
        const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
        sample->idlePercent = 100.0 * (ProcessCpuNs(child) - cpuFrom) / wallNs;
    }

    // Close it the way the window manager's close button does.
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = mapped;
    close.xclient.message_type = protocols;
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(deleteWindow);
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, mapped, False, NoEventMask, &close);
    XFlush(display);

    int status = 0;
    rusage usage{};
    const Clock::time_point closing = Clock::now();
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (std::chrono::duration<double, std::milli>(Clock::now() - closing).count() > kPatienceMs) {
            std::fprintf(stderr, "startup_bench: the program did not end after its window was closed\n");
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            return false;
        }
        // Drain the root's notifications meanwhile, so the next run starts clean.
        while (XPending(display) > 0)
            XNextEvent(display, &event);
        usleep(1000);
    }
    sample->exitMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sample->peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "startup_bench: the program ended with status %d\n", status);
        return false;
    }
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH_TO_DSPCAL [RUNS]\n"
                             "Runs the program in the current directory (it reads ru/dspcal.mo and logo.bmp there).\n",
                     argv[0]);
        return 2;
    }
    const char* program = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: cannot open the display (run under xvfb-run)\n");
        return 1;
    }

    // One run first to warm the file cache; it is not counted.
    Sample warm{};
    if (!RunOnce(display, program, &warm))
        return 1;
    std::vector<double> mapped, exited;
    long peakKb = 0;
    for (int i = 0; i < runs; ++i) {
        Sample s{};
        if (!RunOnce(display, program, &s))
            return 1;
        mapped.push_back(s.mappedMs);
        exited.push_back(s.exitMs);
        peakKb = std::max(peakKb, s.peakKb);
    }
    Sample idle{};
    if (!RunOnce(display, program, &idle, kIdleSeconds))
        return 1;
    XCloseDisplay(display);

    const double median = Median(mapped);
    const double worst = *std::max_element(mapped.begin(), mapped.end());
    const double peakMb = static_cast<double>(peakKb) / 1024.0;
    std::printf("%-34s median %6.1f ms (min %.1f, max %.1f) over %d runs   %s\n", "start-up, exec to window mapped",
                median, *std::min_element(mapped.begin(), mapped.end()), worst, runs,
                median < kGoalStartMs ? "[goal < 100 ms met]" : "[goal < 100 ms NOT met]");
    std::printf("%-34s median %6.1f ms\n", "exec to exit after the close", Median(exited));
    std::printf("%-34s %6.1f MB (largest of the runs, ru_maxrss)   %s\n", "peak resident memory", peakMb,
                peakMb < kGoalPeakMb ? "[goal < 20 MB met]" : "[goal < 20 MB NOT met]");
    std::printf("%-34s %6.3f %% of a core over %.0f s, every thread   %s\n", "program idle, port closed",
                idle.idlePercent, kIdleSeconds,
                idle.idlePercent < kGoalIdlePercent ? "[goal < 0.5 % met]" : "[goal < 0.5 % NOT met]");
    return 0;
}
