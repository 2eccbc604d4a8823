// The main window over a simulated controller on a pseudo-terminal, for the tests of its pages: the
// frames each exchange must put on the wire, written out independently of the protocol engine, and a
// fixture that builds the window, opens the port and records the alerts.
#pragma once

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/connection_page.h"
#include "app/line_worker.h"
#include "form_test_support.h"
#include "journal_csv_support.h"
#include "ports/port.h"
#include "protocol/session.h"
#include "protocol/trk.h"
#include "sim/sim.h"
#include "support/clock.h"
#include "support/tick.h"

namespace windowtest {

using Bytes = std::vector<uint8_t>;

inline uint8_t Checksum(const Bytes& bytes)
{
    unsigned c = 0xFF;
    for (uint8_t b : bytes) {
        const unsigned t = (c ^ b) & 0xFF;
        c = ((t << 1) | (t >> 7)) & 0xFF;
    }
    return static_cast<uint8_t>(c);
}

inline Bytes WithChecksum(Bytes bytes)
{
    bytes.push_back(Checksum(bytes));
    return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Select(uint8_t address, uint8_t command)
{
    return WithChecksum({0x60, address, command});
}

inline uint8_t Bcd(unsigned n)
{
    return static_cast<uint8_t>((n / 10) * 16 + n % 10);
}

// What the master is expected to have sent, one entry per exchange.
struct Expected {
    sim::ExchangeType type;
    Bytes raw;
};

inline Expected Read(uint8_t address, int channel, uint32_t block, int length)
{
    const Bytes request = WithChecksum({0x00, 0x00, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block >> 16),
                                        static_cast<uint8_t>(block), 0x00, static_cast<uint8_t>(length)});
    return {sim::ExchangeType::BlockRead, Concat(Select(address, static_cast<uint8_t>(0x48 | channel)), request)};
}

// Select, request frame with the first data byte, and (longer writes) the data frame of the rest.
inline Expected Write(uint8_t address, int channel, uint32_t block, const Bytes& data)
{
    const Bytes request =
        WithChecksum({0x01, 0x00, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block >> 16),
                      static_cast<uint8_t>(block), data.at(0), static_cast<uint8_t>(data.size())});
    Bytes raw = Concat(Select(address, static_cast<uint8_t>(0x40 | channel)), request);
    if (data.size() > 1)
        raw = Concat(raw, WithChecksum(Bytes(data.begin() + 1, data.end())));
    return {sim::ExchangeType::BlockWrite, raw};
}

inline Expected NozzleCommand(uint8_t address, int channel, uint8_t code, uint8_t flag, uint32_t amountMl)
{
    const uint32_t tens = amountMl / 10;
    const Bytes frame = WithChecksum({static_cast<uint8_t>(channel), code, flag, Bcd(tens / 1000000 % 100),
                                      Bcd(tens / 10000 % 100), Bcd(tens / 100 % 100), Bcd(tens % 100)});
    return {sim::ExchangeType::NozzleCommand, Concat(Select(address, static_cast<uint8_t>(0x10 | channel)), frame)};
}

inline Expected TakeRemote(uint8_t address, int channel)
{
    return NozzleCommand(address, channel, 0x13, 0, 0);
}

inline Expected Stop(uint8_t address, int channel)
{
    return NozzleCommand(address, channel, 0x0F, 0, 0);
}

inline Expected Start(uint8_t address, int channel, uint32_t doseMl)
{
    // The window sets the product code that makes a start carry flag 1.
    return NozzleCommand(address, channel, 0x01, 1, doseMl);
}

inline Expected Poll(uint8_t address, int channel)
{
    return {sim::ExchangeType::PollOne, Select(address, static_cast<uint8_t>(0x80 | channel))};
}

inline Expected StatusRequest(uint8_t address)
{
    return {sim::ExchangeType::Status, Select(address, 0xF0)};
}

inline Expected IdentRequest(uint8_t address)
{
    Bytes raw = Select(address, 0x00);
    raw.push_back('1');
    return {sim::ExchangeType::Ident, raw};
}

// The exchanges of "Read.." at address 1, side 0 (the window's and dspctl's alike): the kind byte; for kind 2
// the status, and the identification where the controller has diagnostics; the main settings' length and
// block; the common counter; one record per nozzle; the password state.
inline std::vector<Expected> FullRead(int kind, int nozzles, bool diagnostics = true)
{
    const bool kind2 = kind == 2;
    std::vector<Expected> want = {Read(1, 2, 0x24, 1)};
    if (kind2)
        want.push_back(StatusRequest(1));
    if (kind2 && diagnostics)
        want.push_back(IdentRequest(1));
    const int settingsLength[] = {16, 32, 40};
    want.push_back(Read(1, 0, 0x3100, 1));
    want.push_back(Read(1, 0, 0x3101, settingsLength[kind]));
    want.push_back(Read(1, 0, 0x4000, 6));
    // Kind 2 keeps a side's records every other block.
    for (uint32_t i = 0; i < static_cast<uint32_t>(nozzles); ++i)
        want.push_back(kind2 ? Read(1, 0, (0x10u + 2u * i) << 8, 15) : Read(1, 0, (0x10u + i) << 8, 19));
    want.push_back(kind2 ? Read(1, 2, 0x02, 16) : Read(1, 0, 0x5300, 16));
    return want;
}

inline std::string Describe(const std::vector<sim::Exchange>& exchanges)
{
    std::string all;
    for (const sim::Exchange& e : exchanges)
        all += sim::Describe(e) + "\n";
    return all;
}

inline void ExpectTranscript(const std::vector<sim::Exchange>& got, const std::vector<Expected>& want)
{
    for (const sim::Exchange& e : got)
        EXPECT_FALSE(e.malformed) << sim::Describe(e);
    ASSERT_EQ(got.size(), want.size()) << Describe(got);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i) + ": " + sim::Describe(got[i]));
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(sim::HexBytes(got[i].raw), sim::HexBytes(want[i].raw));
    }
}

// Today as the window stamps it: day, month, year modulo 100.
inline Bytes TodayBytes()
{
    const std::time_t now = std::time(nullptr);
    const std::tm* t = std::localtime(&now);
    return {static_cast<uint8_t>(t->tm_mday), static_cast<uint8_t>(t->tm_mon + 1),
            static_cast<uint8_t>(t->tm_year % 100)};
}

inline std::string TodayText()
{
    const Bytes d = TodayBytes();
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d", d[0], d[1], d[2]);
    return text;
}

inline std::string CoefficientText(uint64_t raw40)
{
    char text[64];
    std::snprintf(text, sizeof text, "* %f", static_cast<double>(raw40) / 4294967296.0);
    return text;
}

inline Bytes Le16(unsigned v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

// The calibration journal in the working directory: its lines split into fields (quoted fields as RFC 4180
// writes them), the header line first; no lines when there is no journal.
inline std::vector<std::vector<std::string>> JournalRows(const std::string& path = "dspcal-journal.csv")
{
    std::string text;
    journalcsv::ReadFrom(path, 0, &text);
    return journalcsv::Records(text);
}

// Column numbers of a journal line.
enum JournalColumn {
    kJournalTime, kJournalPort, kJournalAddress, kJournalKind, kJournalIdent, kJournalNozzle, kJournalOldCoefficient,
    kJournalNewCoefficient, kJournalOldCounter, kJournalNewCounter, kJournalMeasured, kJournalResult, kJournalColumns
};

// A kind-N controller that answers at once and fills 10 litres in about half a second.
inline sim::ControllerConfig SimulatedController(int kind, int nozzles = 4)
{
    sim::ControllerConfig c = sim::DefaultConfig(kind);
    c.nozzles = nozzles;
    c.authoriseMs = 100;
    for (auto& side : c.nozzle)
        for (auto& nozzle : side)
            nozzle.flowMlPerSecond = 20000;
    return c;
}

// One simulated controller linked as ttyUSB0 in a device directory of the test's own, the window built
// over it, the port system and the tick running, alerts recorded.
class WindowTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        if (HasFatalFailure())
            return;
        TickStart();
        PortSystemStart();
    }

    void TearDown() override
    {
        Close();
        PortSystemStop();
        TickStop();
        FormTest::TearDown();
    }

    // The controller linked as ttyUSB0, before the window is built so that discovery lists it.
    void StartController(const sim::ControllerConfig& config)
    {
        ASSERT_EQ(config.Check(), nullptr);
        simulator = std::make_unique<sim::Simulator>(config);
        ASSERT_EQ(simulator->StartPty((devDir / "ttyUSB0").string()), 0);
    }

    // Built and sized as the program does it, the port controls as it leaves them before the event loop.
    void Build()
    {
        form = std::make_unique<xMainForm>(302, 339, Translate("dspcal"));
        form->resize(302, 339, 519, 295);
        SetPortControls(false);
    }

    // Controller up, window built, port opened; nothing read yet. Whatever an earlier case of the same
    // test left (port, window, controller, interface state) goes first.
    void Open(const sim::ControllerConfig& config)
    {
        Close();
        StartController(config);
        if (HasFatalFailure())
            return;
        Build();
        ASSERT_EQ(form->PortChoice->value(), 0);
        TogglePort();
        RunUntilIdle();
        ASSERT_TRUE(PortIsOpen());
    }

    // After the worker has done what was sent: whether the window shows a port open and its session holds one.
    bool PortOpenWhenIdle()
    {
        RunUntilIdle();
        return PortIsOpen();
    }

    // The window shows a port open, and its session holds one.
    bool PortIsOpen() { return form != nullptr && form->PortOpen && Session().IsOpen(); }

    // The window's session, as its last job left it; only while the line's worker is idle.
    ControllerSession& Session()
    {
        EXPECT_TRUE(form->Line().Idle()) << "the line's worker is still busy";
        return form->Line().SessionWhenIdle();
    }
    UTRKTrk& Dispenser() { return Session().Trk(); }
    // What the window's session knows of the controller; only while the line's worker is idle.
    const Controller& Known() { return Session().TheController(); }

    // Runs the event loop until the line's worker has nothing left to do and the window has shown all it
    // posted: what a handler sent has then been done. false on time-out.
    bool RunUntilIdle(uint32_t timeoutMs = 60000)
    {
        if (form == nullptr)
            return true;
        const uint32_t started = MonotonicMs();
        while (!form->Line().Idle()) {
            if (MonotonicMs() - started > timeoutMs) {
                ADD_FAILURE() << "the line's worker did not become idle";
                return false;
            }
            Fl::wait(0.002);
        }
        return true;
    }

    void Close()
    {
        if (simulator) {
            EXPECT_EQ(simulator->MalformedCount(), 0u) << Describe(simulator->Malformed());
        }
        // The window's worker closes its port as it ends.
        form.reset();
        simulator.reset();
    }

    // Open, then "Read.." at the address; the transcript is cleared after the read.
    void Connect(const sim::ControllerConfig& config, const char* address = "1")
    {
        Open(config);
        if (HasFatalFailure())
            return;
        form->AddressInput->value(address);
        form->ReadButton->do_callback();
        RunUntilIdle();
        ASSERT_TRUE(Alerts().empty()) << Alerts().front();
        simulator->ClearTranscript();
    }

    // One keystroke as the toolkit delivers it: to the widget that has the focus, then to its parents.
    int Key(int key, int state, const std::string& text)
    {
        char typed[8] = {};
        text.copy(typed, sizeof typed - 1);
        Fl::e_keysym = key;
        Fl::e_state = state;
        Fl::e_text = typed;
        Fl::e_length = static_cast<int>(text.size());
        const int used = Fl::handle(FL_KEYBOARD, form.get());
        // The toolkit's own empty text between events; typed goes with this call.
        static char none[] = "";
        Fl::e_text = none;
        Fl::e_length = 0;
        return used;
    }

    // Into coefficient input i, its whole text selected (Ctrl+A), then a key for each character of text;
    // Backspace for an empty text. Every key goes through the field's own handling.
    void TypeKeys(int i, const std::string& text) { TypeInto(MainForm->CoefficientInputs[i], text); }

    // The same into any field of the window (the address, the password ...).
    void TypeInto(Fl_Widget* field, const std::string& text)
    {
        ASSERT_NE(field, nullptr) << "no window";
        Fl::focus(field);
        ASSERT_EQ(Fl::focus(), field);
        Key('a', FL_CTRL, "\x01");
        if (text.empty())
            Key(FL_BackSpace, 0, "\b");
        for (char c : text)
            Key(static_cast<unsigned char>(c), 0, std::string(1, c));
    }

    // The operator replaces the text of coefficient input i at the keyboard, and the field takes it all.
    void Type(int i, const std::string& text)
    {
        TypeKeys(i, text);
        if (MainForm->CoefficientInputs[i] != nullptr) {
            EXPECT_EQ(MainForm->CoefficientInputs[i]->value(), text) << "the field did not take every key";
        }
    }

    // Puts a text in coefficient input i that no key puts there (the field refuses its characters), with the
    // input's callback as on typing: the controller module still skips such a text on its own.
    void Put(int i, const std::string& text)
    {
        MainForm->CoefficientInputs[i]->value(text.c_str());
        MainForm->CoefficientInputs[i]->do_callback();
    }

    // A left click in the middle of w, given to the window, which finds the widget under the pointer as the
    // toolkit does (only one shown and active takes it).
    void Click(Fl_Widget* w)
    {
        ASSERT_TRUE(form != nullptr && w != nullptr) << "no window";
        Fl::e_x = w->x() + w->w() / 2;
        Fl::e_y = w->y() + w->h() / 2;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        Fl::e_state = FL_BUTTON1;
        form->handle(FL_PUSH);
        Fl::e_state = 0;
        form->handle(FL_RELEASE);
    }

    // Where the transcript stands once nothing is in flight (a filling's poll may be out between presses):
    // what goes on the wire after it is what the test does next.
    uint64_t Mark()
    {
        RunUntilIdle();
        return simulator->ExchangeCount();
    }
    // Where it stands now, whatever is in flight.
    uint64_t Count() { return simulator->ExchangeCount(); }
    std::vector<sim::Exchange> Since(uint64_t mark) { return simulator->TranscriptSince(mark); }

    // Runs the event loop (the filling progress timeout among it) until done() holds; false on time-out.
    bool RunUntil(const std::function<bool()>& done, uint32_t timeoutMs = 10000)
    {
        const uint32_t started = MonotonicMs();
        while (!done()) {
            if (MonotonicMs() - started > timeoutMs)
                return false;
            Fl::wait(0.002);
        }
        return true;
    }

    // Runs the event loop for a while, whatever happens.
    void RunFor(uint32_t ms)
    {
        const uint32_t started = MonotonicMs();
        while (MonotonicMs() - started < ms)
            Fl::wait(0.002);
    }

    template <typename F>
    auto WithController(F&& f)
    {
        return simulator->WithController(std::forward<F>(f));
    }

    std::unique_ptr<sim::Simulator> simulator;
};

}  // namespace windowtest
