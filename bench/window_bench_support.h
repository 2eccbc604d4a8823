// What the benchmarks that drive the window share: their command lines, and the window started as the
// program starts it.
#pragma once

#include <FL/Fl.H>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/connection_page.h"
#include "app/layout.h"
#include "app/line_worker.h"
#include "app/main_form.h"
#include "ports/port.h"

namespace windowbench {

// A benchmark's options, each declared with where its value goes, then read from the command line in the
// order given. An option without its value, or one not declared, ends the program with status 2 and a line
// on stderr.
class OptionReader {
public:
    // usage: what follows "usage: PROGRAM " when an option is not known.
    explicit OptionReader(std::string usage) : usage_(std::move(usage)) {}

    // take gets the text after the option.
    void Value(const char* name, std::function<void(const char*)> take)
    {
        options_.push_back({name, true, std::move(take)});
    }
    void Flag(const char* name, bool* set)
    {
        options_.push_back({name, false, [set](const char*) { *set = true; }});
    }
    // A whole number, brought into [low, high].
    void Int(const char* name, int* to, int low, int high = INT_MAX)
    {
        Value(name, [=](const char* text) { *to = std::clamp(std::atoi(text), low, high); });
    }
    // A number, at least low.
    void Real(const char* name, double* to, double low)
    {
        Value(name, [=](const char* text) { *to = std::max(low, std::atof(text)); });
    }
    void Text(const char* name, std::string* to)
    {
        Value(name, [=](const char* text) { *to = text; });
    }

    void Read(int argc, char** argv) const
    {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto option = std::find_if(options_.begin(), options_.end(), [&](const Option& o) { return o.name == a; });
            if (option == options_.end()) {
                std::fprintf(stderr, "usage: %s %s\n", argv[0], usage_.c_str());
                std::exit(2);
            }
            if (!option->takesValue) {
                option->take(nullptr);
            } else if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            } else {
                option->take(argv[++i]);
            }
        }
    }

private:
    struct Option {
        std::string name;
        bool takesValue;
        std::function<void(const char*)> take;
    };

    std::string usage_;
    std::vector<Option> options_;
};

// The main window built and shown as the program does it, without its catalogue (the English captions
// stand), then the port system and the port controls as the program leaves them before its event loop.
// The tick must be running already. The window lives until the process ends, as the program's does.
inline xMainForm* StartWindow()
{
    auto* form = new xMainForm(layout::kConstructW, layout::kConstructH, "dspcal");
    form->resize(layout::kWindowX, layout::kWindowY, layout::kWindowW, layout::kWindowH);
    form->show();
    PortSystemStart();
    SetPortControls(false);
    return form;
}

// The window's handlers only send their work to the line's worker: runs the event loop, as Fl::run does,
// until the worker has done it and the window has shown it.
inline void RunUntilLineIdle()
{
    while (MainForm != nullptr && !MainForm->Line().Idle())
        Fl::wait(0.02);
}

// The longest stall of the event loop while it runs: a timeout every 5 ms notes how late it fires, so a
// handler, a post or anything else that holds the loop shows as the time it held it.
class StallMeter {
public:
    using Clock = std::chrono::steady_clock;
    StallMeter()
    {
        last_ = Clock::now();
        Fl::add_timeout(kPeriodS, Beat, this);
    }
    ~StallMeter() { Fl::remove_timeout(Beat, this); }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    // The longest time the loop was held beyond the meter's own period, in ms (up to now).
    double LongestMs()
    {
        Note();
        return longest_;
    }

private:
    static constexpr double kPeriodS = 0.005;
    static void Beat(void* self)
    {
        auto* meter = static_cast<StallMeter*>(self);
        meter->Note();
        Fl::add_timeout(kPeriodS, Beat, self);
    }
    void Note()
    {
        const Clock::time_point now = Clock::now();
        const double late = std::chrono::duration<double, std::milli>(now - last_).count() - kPeriodS * 1000;
        longest_ = std::max(longest_, late);
        last_ = now;
    }

    Clock::time_point last_;
    double longest_ = 0;
};

// After the worker has done what was sent: whether the window shows a port open.
inline bool PortShownOpen()
{
    RunUntilLineIdle();
    return MainForm != nullptr && MainForm->PortOpen;
}

}  // namespace windowbench
