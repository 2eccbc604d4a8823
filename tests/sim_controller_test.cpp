// The controller model: layouts by kind, password and key, the kind 2 coefficient command, fillings.
#include <cmath>

#include <gtest/gtest.h>

#include "sim/controller.h"
#include "sim/frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Read(sim::Controller& c, int channel, uint32_t address, size_t length, uint32_t now = 0)
{
    Bytes b(length);
    c.Read(channel, address, b.data(), length, now);
    return b;
}

sim::ControllerConfig Config(int kind, int sides = 1)
{
    sim::ControllerConfig cfg = sim::DefaultConfig(kind);
    cfg.sides = sides;
    return cfg;
}

TEST(SimControllerTest, MainSettingsLayoutByKind)
{
    struct Case {
        int kind, sides;
        uint8_t ident;
        size_t length, nozzleAt, sideCountAt, side0At;
        int side1At;  // -1: none
        bool checksum;
    } cases[] = {
        {0, 2, 0x05, 16, 5, 6, 1, 2, true},
        {1, 2, 0x85, 32, 4, 5, 2, 3, true},
        {2, 2, 0x25, 40, 10, 9, 3, 4, false},
        {1, 1, 0x85, 32, 4, 5, 2, -1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("kind " + std::to_string(k.kind) + " sides " + std::to_string(k.sides));
        sim::ControllerConfig cfg = Config(k.kind, k.sides);
        cfg.addresses = {{7, 9, 0, 0}};
        ASSERT_EQ(cfg.Check(), nullptr);
        sim::Controller c(cfg);
        EXPECT_EQ(Read(c, 2, 0x24, 1)[0], k.ident);
        ASSERT_EQ(Read(c, 0, 0x3100, 1)[0], k.length);
        Bytes block = Read(c, 0, 0x3101, k.length);
        EXPECT_EQ(block[k.nozzleAt], 4);
        EXPECT_EQ(block[k.sideCountAt], k.sides);
        EXPECT_EQ(block[k.side0At], 7);
        if (k.side1At >= 0) {
            EXPECT_EQ(block[static_cast<size_t>(k.side1At)], 9);
        }
        if (k.checksum) {
            EXPECT_EQ(block[k.length - 1], sim::ChecksumByte(block.data(), k.length - 1));
        }
        EXPECT_EQ(c.SideOfAddress(7), 0);
        EXPECT_EQ(c.SideOfAddress(9), k.sides > 1 ? 1 : -1);
        EXPECT_EQ(c.SideOfAddress(0xF0), 0);
        EXPECT_EQ(c.SideOfAddress(8), -1);
    }
}

TEST(SimControllerTest, OutOfRangeConfigurationIsClampedNotTrusted)
{
    sim::ControllerConfig cfg;
    cfg.kind = 7;
    cfg.sides = 9;
    cfg.nozzles = 99;
    cfg.mainSettingsLength = 3;
    ASSERT_NE(cfg.Check(), nullptr);
    sim::Controller c(cfg);
    EXPECT_EQ(c.Kind(), 2);
    EXPECT_EQ(c.SideCount(), 2);
    EXPECT_EQ(c.NozzleCount(), 16);
    EXPECT_EQ(Read(c, 0, 0x3100, 1)[0], 11);
}

TEST(SimControllerTest, NozzleRecordsAndCountersWhereTheToolReadsThem)
{
    sim::Controller k1(Config(1, 2));
    EXPECT_EQ(k1.NozzleRecordAddress(1, 2), 0x1600u);  // (0x10 + 2 + 4 * 1) * 256
    Bytes rec = Read(k1, 0, 0x1000, 19);
    const uint64_t a = static_cast<uint64_t>(rec[4]) << 32 | rec[0] | rec[1] << 8 | rec[2] << 16 | uint64_t(rec[3]) << 24;
    EXPECT_NEAR(static_cast<double>(a) / 4294967296.0, 0.401215, 1e-9);
    EXPECT_NEAR(k1.Coefficient(0, 0), 0.401215, 1e-9);
    const uint32_t lowA = static_cast<uint32_t>(a);
    const uint32_t lowB = rec[5] | rec[6] << 8 | rec[7] << 16 | uint32_t(rec[8]) << 24;
    const uint32_t diff = rec[10] | rec[11] << 8 | rec[12] << 16 | uint32_t(rec[13]) << 24;
    EXPECT_EQ(diff, lowB - lowA);
    EXPECT_EQ(rec[14] | rec[15] << 8, 250);
    EXPECT_EQ(rec[17] | rec[18] << 8, 12);
    // Common counter record of side 1: unused byte, counter 27, date 14.03.24.
    EXPECT_EQ(Read(k1, 0, 0x4100, 6), (Bytes{0x00, 27, 0, 14, 3, 24}));

    sim::Controller k2(Config(2, 2));
    EXPECT_EQ(k2.NozzleRecordAddress(1, 2), 0x1500u);  // (0x10 + 2 * 2 + 1) * 256
    Bytes rec2 = Read(k2, 0, 0x1500, 15);
    EXPECT_EQ(rec2[12] | rec2[13] << 8, 3);
    EXPECT_NEAR(k2.Coefficient(1, 2), 0.200410, 1e-9);
}

TEST(SimControllerTest, PasswordStateBlock)
{
    sim::ControllerConfig open = Config(1);
    open.passwordRequired = false;
    sim::Controller c(open);
    EXPECT_EQ(Read(c, 0, 0x5300, 16), Bytes(16, 0x11));
    EXPECT_FALSE(c.PasswordNeeded());

    sim::Controller k2(Config(2));
    EXPECT_TRUE(Read(k2, 2, 0x02, 16)[0] & 0x02);
    EXPECT_TRUE(k2.PasswordNeeded());
}

TEST(SimControllerTest, WritesNeedTheKeyAndThePassword)
{
    sim::Controller c(Config(1));
    const Bytes counter = {28, 0, 15, 4, 25};
    const uint32_t at = 0x4001;
    EXPECT_EQ(c.Write(0, 0, at, counter.data(), counter.size(), 0), '[') << "no password yet";
    const Bytes wrong = {12, 35}, right = {12, 34};
    EXPECT_EQ(c.Write(0, 0, 0x5302, wrong.data(), 2, 0), '[');
    EXPECT_EQ(c.Write(0, 0, 0x5302, right.data(), 2, 0), 0);
    c.settingsKey = false;
    EXPECT_EQ(c.Write(0, 0, at, counter.data(), counter.size(), 0), 'X');
    c.settingsKey = true;
    EXPECT_EQ(c.Write(0, 0, at, counter.data(), counter.size(), 0), 0);
    EXPECT_EQ(c.CommonCounter(0), 28);
    // The password bytes are not parameter memory: the state block is unchanged.
    EXPECT_EQ(Read(c, 0, 0x5300, 4), (Bytes{0x02, 0, 0, 0}));

    const uint8_t commit = 'U';
    EXPECT_EQ(c.Write(0, 0, 0x88FFFF, &commit, 1, 0), 0);
    EXPECT_EQ(c.commits, 1u);
    EXPECT_EQ(c.Write(0, 0, at, counter.data(), counter.size(), 0), '[') << "a commit ends the session";
}

TEST(SimControllerTest, WrongPasswordsLockPasswordEntry)
{
    sim::Controller c(Config(1));
    const Bytes wrong = {99, 99}, right = {12, 34};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.Write(0, 0, 0x5302, wrong.data(), 2, 0), '[');
    EXPECT_EQ(c.Write(0, 0, 0x5302, right.data(), 2, 0), '\\');
    EXPECT_TRUE(c.passwordLocked);

    // Kind 2 takes the password as one 16-bit number, low byte first: 1234 = D2 04.
    sim::Controller k2(Config(2));
    const Bytes k2Right = {0xD2, 0x04};
    EXPECT_EQ(k2.Write(0, 2, 0x03, k2Right.data(), 2, 0), 0);
}

TEST(SimControllerTest, Kind2CoefficientCommandUpdatesRecordAndCounters)
{
    sim::ControllerConfig cfg = Config(2);
    cfg.passwordRequired = false;
    sim::Controller c(cfg);
    const uint64_t before = c.CoefficientRaw(0, 1);
    // Nozzle 2, value 10.500 (10500 = 0x2904), dated 15.04.25.
    const Bytes cmd = {2, 0x04, 0x29, 15, 4, 25};
    EXPECT_EQ(c.Write(0, 2, 0x06, cmd.data(), cmd.size(), 0), 0);
    EXPECT_EQ(c.CoefficientRaw(0, 1), (before * 10500 + 5000) / 10000);
    EXPECT_EQ(c.ChangeCounter(0, 1), 8);
    EXPECT_EQ(Read(c, 0, 0x4000, 6), (Bytes{0x00, 28, 0, 15, 4, 25}));
    EXPECT_EQ(c.CoefficientRaw(0, 0), sim::Controller(cfg).CoefficientRaw(0, 0)) << "other nozzles untouched";

    const Bytes noSuchNozzle = {9, 0x04, 0x29, 15, 4, 25};
    EXPECT_EQ(c.Write(0, 2, 0x06, noSuchNozzle.data(), noSuchNozzle.size(), 0), sim::kCodeRejected);
}

struct PollView {
    uint8_t status, flags2, phase;
    uint32_t volumeMl;
};

PollView Poll(sim::Controller& c, int channel, uint32_t now)
{
    uint8_t r[8];
    EXPECT_TRUE(c.PollRecord(0, channel, r, now));
    EXPECT_EQ(r[0], channel);
    EXPECT_EQ(r[7], sim::ChecksumByte(r, 7));
    return {r[1], r[2], r[6], static_cast<uint32_t>(sim::GetBcd(r + 3, 3)) * 10};
}

TEST(SimControllerTest, TestFillingRisesAtTheFlowRateToTheDose)
{
    sim::ControllerConfig cfg = Config(1);
    cfg.authoriseMs = 300;
    cfg.nozzle[0][0].flowMlPerSecond = 1000;
    sim::Controller c(cfg);

    EXPECT_EQ(c.Command(0, 1, sim::kWireStart, 10000, 0), sim::kCodeRejected) << "no remote control";
    EXPECT_EQ(c.Command(0, 1, sim::kWireTakeRemote, 0, 0), 0);
    EXPECT_EQ(Poll(c, 1, 0).status, 0x8B);
    ASSERT_EQ(c.Command(0, 1, sim::kWireStart, 10000, 0), 0);
    EXPECT_EQ(c.Command(0, 1, sim::kWireStart, 10000, 0), sim::kCodeRejected) << "busy";

    struct Step {
        uint32_t at;
        uint8_t phase;
        uint32_t volume;
    } steps[] = {
        {100, 0x20, 0}, {300, 0x30, 0}, {2300, 0x30, 2000}, {2305, 0x30, 2000},
        {10299, 0x30, 9990}, {10300, 0x40, 10000}, {60000, 0x40, 10000},
    };
    for (const Step& s : steps) {
        PollView p = Poll(c, 1, s.at);
        EXPECT_EQ(p.phase, s.phase) << "at " << s.at;
        EXPECT_EQ(p.volumeMl, s.volume) << "at " << s.at;
        EXPECT_EQ(p.status, (s.phase < 0x40 ? 0xCB : 0x8B)) << "at " << s.at;
    }
    uint8_t totals[16];
    ASSERT_TRUE(c.Totals(0, 1, totals, 60000));
    EXPECT_EQ(Bytes(totals + 2, totals + 6), (Bytes{0x01, 0x23, 0x55, 0x67})) << "12 345 670 + 10 000 ml";

    // Reset after the dose; a stop while filling keeps the volume at phase 0x46.
    EXPECT_EQ(c.Command(0, 1, sim::kWireStop, 0, 60000), 0);
    EXPECT_EQ(Poll(c, 1, 60000).phase, 0x10);
    EXPECT_EQ(Poll(c, 1, 60000).volumeMl, 0u);
    ASSERT_EQ(c.Command(0, 1, sim::kWireStart, 10000, 70000), 0);
    EXPECT_EQ(c.Command(0, 1, sim::kWireStop, 0, 71300), 0);
    PollView stopped = Poll(c, 1, 90000);
    EXPECT_EQ(stopped.phase, 0x46);
    EXPECT_EQ(stopped.volumeMl, 1000u);
    EXPECT_EQ(stopped.flags2, 0x41);
    EXPECT_EQ(c.Command(0, 1, sim::kWireStop, 0, 90000), 0);
    EXPECT_EQ(Poll(c, 1, 90000).phase, 0x10);
    EXPECT_EQ(c.Command(0, 1, sim::kWireRelease, 0, 90000), 0);
    EXPECT_EQ(Poll(c, 1, 90000).status & 0x80, 0);
}

TEST(SimControllerTest, FinishedSaleKeepsItsVolumeUntilReset)
{
    sim::ControllerConfig cfg = Config(1);
    cfg.nozzle[0][2].phase = 0x40;
    cfg.nozzle[0][2].volumeMl = 7350;
    sim::Controller c(cfg);
    PollView p = Poll(c, 3, 1000000);
    EXPECT_EQ(p.phase, 0x40);
    EXPECT_EQ(p.volumeMl, 7350u);
    EXPECT_EQ(c.Command(0, 3, sim::kWireStop, 0, 1000000), 0);
    EXPECT_EQ(Poll(c, 3, 1000000).phase, 0x10);
}

TEST(SimControllerTest, ADeliveryPutInPlaceGoesOnFromItsVolume)
{
    sim::ControllerConfig cfg = Config(1);
    cfg.nozzle[0][1].flowMlPerSecond = 1000;
    sim::Controller c(cfg);
    c.SetNozzle(0, 1, 0x30, 5000, 10000, 100);
    EXPECT_EQ(Poll(c, 2, 100).volumeMl, 5000u);
    EXPECT_EQ(Poll(c, 2, 2100).volumeMl, 7000u);
    PollView done = Poll(c, 2, 5100);
    EXPECT_EQ(done.phase, 0x40);
    EXPECT_EQ(done.volumeMl, 10000u);
}

TEST(SimControllerTest, DiagnosticsReportMassFlowOnlyWhileFilling)
{
    sim::ControllerConfig cfg = Config(2);
    cfg.nozzle[0][0].flowMlPerSecond = 1;
    sim::Controller c(cfg);
    Bytes idle = Read(c, 2, 0x29, 24);
    EXPECT_EQ(Bytes(idle.begin() + 8, idle.begin() + 10), (Bytes{0xD5, 0x07}));  // 200.5
    EXPECT_EQ(Bytes(idle.begin() + 20, idle.begin() + 22), (Bytes{0x00, 0x00}));
    c.Command(0, 1, sim::kWireTakeRemote, 0, 0);
    c.Command(0, 1, sim::kWireStart, 10000, 0);
    Bytes filling = Read(c, 2, 0x29, 24, 1000);
    EXPECT_EQ(Bytes(filling.begin() + 20, filling.begin() + 22), (Bytes{0xD2, 0x04}));  // 123.4

    uint8_t status[16];
    c.StatusBlock(status);
    EXPECT_EQ(status[12], '$');
    sim::Controller k1(Config(1));
    k1.StatusBlock(status);
    EXPECT_NE(status[12], '$');
}

}  // namespace
