// dspsim's settings file: every section read into the controller, and bad values named precisely.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/settings_file.h"

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(SimSettingsFileTest, ReadsEverySection)
{
    WriteFile("full.ini",
              "; a two-sided kind 2 controller\r\n"
              "[controller]\r\n"
              "kind=2\r\n"
              "sides=2\r\n"
              "nozzles=6\r\n"
              "address=0x05\r\n"
              "address2=6\r\n"
              "password=4321\r\n"
              "password_tries=5\r\n"
              "settings_key=0\r\n"
              "ident=CNG HIA-3.01 ; the text after the semicolon is a comment\r\n"
              "date=01.12.23\r\n"
              "counter=100\r\n"
              "pressure2=1999\r\n"
              "flow=250\r\n"
              "[line]\r\n"
              "baud=9600\r\n"
              "turnaround_ms=5\r\n"
              "[nozzle2]\r\n"
              "coefficient=0.25\r\n"
              "pulses=400\r\n"
              "counter=9\r\n"
              "state=finished\r\n"
              "volume=7350\r\n"
              "[side2 nozzle1]\r\n"
              "flow=900\r\n");
    sim::ControllerConfig c;
    ASSERT_EQ(sim::LoadSettingsFile("full.ini", c), "");
    EXPECT_EQ(c.kind, 2);
    EXPECT_EQ(c.sides, 2);
    EXPECT_EQ(c.nozzles, 6);
    EXPECT_EQ(c.addresses[0], 5);
    EXPECT_EQ(c.addresses[1], 6);
    EXPECT_EQ(c.password, 4321);
    EXPECT_EQ(c.passwordTries, 5);
    EXPECT_FALSE(c.settingsKey);
    EXPECT_EQ(c.identText, "CNG HIA-3.01\r\n");
    EXPECT_EQ(c.day, 1);
    EXPECT_EQ(c.month, 12);
    EXPECT_EQ(c.year, 23);
    EXPECT_EQ(c.commonCounter[0], 100);
    EXPECT_EQ(c.pressure[1], 1999);
    EXPECT_EQ(c.baud, 9600);
    EXPECT_EQ(c.turnaroundMs, 5);
    EXPECT_DOUBLE_EQ(c.nozzle[0][1].coefficient, 0.25);
    EXPECT_EQ(c.nozzle[0][1].pulsesPerLitre, 400);
    EXPECT_EQ(c.nozzle[0][1].changeCounter, 9);
    EXPECT_EQ(c.nozzle[0][1].phase, 0x40);
    EXPECT_EQ(c.nozzle[0][1].volumeMl, 7350u);
    EXPECT_EQ(c.nozzle[0][0].flowMlPerSecond, 250u);
    EXPECT_EQ(c.nozzle[1][0].flowMlPerSecond, 900u);
    // Keys the file lacks keep their values.
    EXPECT_TRUE(c.passwordRequired);
    EXPECT_DOUBLE_EQ(c.nozzle[0][0].coefficient, sim::ControllerConfig().nozzle[0][0].coefficient);
}

TEST(SimSettingsFileTest, NamesTheFirstBadValue)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[controller]\r\nkind=3\r\n", "bad.ini: [controller] kind wants a whole number from 0 to 2"},
        {"[controller]\r\nnozzles=4x\r\n", "bad.ini: [controller] nozzles wants a whole number from 0 to 16"},
        {"[controller]\r\ndate=32.01.24\r\n", "bad.ini: [controller] date wants DD.MM.YY"},
        {"[nozzle3]\r\nstate=busy\r\n",
         "bad.ini: [nozzle3] state wants idle, authorised, filling, finished or stopped"},
        {"[nozzle1]\r\ncoefficient=-1\r\n", "bad.ini: [nozzle1] coefficient wants a number from 0.000001 to 255.000000"},
        {"[controller]\r\nsides=3\r\n", "bad.ini: sides must be 1 to 4 for kind 0, 1 or 2 for kinds 1 and 2"},
        {"[controller]\r\naddress=1\r\naddress2=1\r\nsides=2\r\n", "bad.ini: side addresses must differ"},
    };
    for (const Case& k : cases) {
        WriteFile("bad.ini", k.text);
        sim::ControllerConfig c;
        EXPECT_EQ(sim::LoadSettingsFile("bad.ini", c), k.message) << k.text;
    }
    sim::ControllerConfig c;
    EXPECT_EQ(sim::LoadSettingsFile("missing.ini", c), "missing.ini: No such file or directory");
}

}  // namespace
