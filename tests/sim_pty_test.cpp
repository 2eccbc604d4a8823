// The simulator on a pseudo-terminal: a raw master opens the link and trades frames with it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/raw_client.h"
#include "sim/sim.h"
#include "sim_test_support.h"

namespace {

using namespace simtest;

std::string LinkTarget(const std::string& link)
{
    char target[256] = {};
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

const Bytes kReadSettingsLength = {0x60, 0x01, 0x48, 0x68, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x01, 0xDB};
const Bytes kIdleRecord1 = {0x01, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x10, 0x9D};

class SimPtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/dspsim-pty-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        devDir = dir;
        link = devDir + "/ttyUSB0";
    }
    void TearDown() override
    {
        client.Close();
        sim.reset();
        unlink(link.c_str());
        rmdir(devDir.c_str());
    }
    void Start(const sim::ControllerConfig& config = sim::ControllerConfig())
    {
        sim = std::make_unique<sim::Simulator>(config);
        ASSERT_EQ(sim->StartPty(link), 0);
        ASSERT_EQ(client.OpenDevice(link), 0);
    }

    std::string devDir, link;
    std::unique_ptr<sim::Simulator> sim;
    sim::RawClient client;
};

TEST_F(SimPtyTest, LinkNamesTheSlaveAndFramesAreAnswered)
{
    Start();
    EXPECT_EQ(LinkTarget(link), sim->SlavePath());
    EXPECT_EQ(sim->LinkPath(), link);

    // Main settings length of a kind 1 controller: 32, then the checksum of that one byte.
    EXPECT_EQ(client.Exchange(kReadSettingsLength, 2), (Bytes{0x20, 0xBF}));
    EXPECT_EQ(client.Exchange({0x60, 0x01, 0x81, sim::SelectFrame(1, 0x81)[3]}, 8), kIdleRecord1);
    ASSERT_TRUE(sim->WaitForExchanges(2, 5000));
    auto t = sim->Transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].type, sim::ExchangeType::BlockRead);
    EXPECT_EQ(t[0].raw, kReadSettingsLength);
    EXPECT_EQ(t[0].reply, (Bytes{0x20, 0xBF}));
    EXPECT_EQ(t[1].type, sim::ExchangeType::PollOne);
    EXPECT_EQ(sim->MalformedCount(), 0u);
}

TEST_F(SimPtyTest, TheToolMayCloseAndReopenThePort)
{
    Start();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(client.Exchange(kReadSettingsLength, 2), (Bytes{0x20, 0xBF}));
        client.Close();
        // A reply nobody reads is left behind in the terminal; the reopened port flushes it.
        ASSERT_EQ(client.OpenDevice(link), 0);
    }
    EXPECT_EQ(sim->HangUps(), 0u);
}

TEST_F(SimPtyTest, HangUpEndsTheLineAndTheLinkNamesAFreshTerminal)
{
    Start();
    const std::string before = sim->SlavePath();
    sim->ScriptFault({sim::FaultKind::HangUp});
    EXPECT_TRUE(client.Exchange(sim::SelectFrame(1, 0x81), 8, 2000).empty());
    ASSERT_TRUE(Eventually([&] { return sim->HangUps() == 1; }));
    ASSERT_TRUE(Eventually([&] { return client.Receive(1, 50).empty() && client.FarEndGone(); }));

    EXPECT_NE(sim->SlavePath(), before);
    EXPECT_EQ(LinkTarget(link), sim->SlavePath());
    ASSERT_EQ(client.OpenDevice(link), 0);
    EXPECT_EQ(client.Exchange(kReadSettingsLength, 2), (Bytes{0x20, 0xBF}));
}

TEST_F(SimPtyTest, TheMasterSpeakingAgainAbandonsALateReply)
{
    Start();
    sim->ScriptFault({sim::FaultKind::Late, 60000});
    ASSERT_TRUE(client.Send(sim::SelectFrame(1, 0x81)));
    ASSERT_TRUE(sim->WaitForExchanges(1, 5000));
    const Bytes second = {0x02, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x10, 0x1C};
    EXPECT_EQ(client.Exchange(sim::SelectFrame(1, 0x82), 8), second);
    EXPECT_TRUE(client.Drain(100).empty());
    auto t = sim->Transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].unsent, 8u);
    EXPECT_EQ(t[0].fault, sim::FaultKind::Late);
}

TEST_F(SimPtyTest, PacedRepliesArriveWhole)
{
    Start();
    sim->SetLineTiming(4800, 2);
    Bytes block = sim->ReadMemory(0, 0x3101, 32);
    block.push_back(sim::ChecksumByte(block.data(), block.size()));
    EXPECT_EQ(client.Exchange(sim::ReadRequest(1, 0x3101, 0, 32), 33), block);
    sim->ScriptFault({sim::FaultKind::Garbage, 3});
    EXPECT_EQ(client.Exchange(sim::SelectFrame(1, 0x81), 11), (Bytes{0x01, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x10, 0x9D,
                                                                      0xA5, 0x5A, 0xC3}));
}

TEST_F(SimPtyTest, StopRemovesItsLinkOnly)
{
    Start();
    sim->Stop();
    struct stat st{};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link removed";

    // A regular file at the name is never replaced; a stale link is.
    { std::ofstream(link) << "keep"; }
    sim::Simulator other;
    EXPECT_EQ(other.StartPty(link), EEXIST);
    std::ifstream in(link);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
    unlink(link.c_str());
    ASSERT_EQ(symlink("/dev/pts/nonexistent", link.c_str()), 0);
    EXPECT_EQ(other.StartPty(link), 0);
    EXPECT_EQ(LinkTarget(link), other.SlavePath());
    EXPECT_EQ(other.StartPty(link), EBUSY);
}

TEST_F(SimPtyTest, ModelAndTranscriptAreInspectableWhileServing)
{
    sim::ControllerConfig cfg;
    cfg.nozzle[0][0].flowMlPerSecond = 1000000;
    cfg.authoriseMs = 0;
    Start(cfg);
    EXPECT_EQ(client.Exchange(sim::NozzleCommandFrame(1, 1, 0x13, 0, 0), 1), (Bytes{0x00}));
    EXPECT_EQ(client.Exchange(sim::NozzleCommandFrame(1, 1, 0x01, 1, 10000), 1), (Bytes{0x00}));
    // Polling from the test thread while the simulator's thread serves.
    ASSERT_TRUE(Eventually([&] { return sim->NozzleState(0, 0).phase == 0x40; }));
    Bytes r = client.Exchange(sim::SelectFrame(1, 0x81), 8);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(Bytes(r.begin() + 3, r.begin() + 7), (Bytes{0x00, 0x10, 0x00, 0x40}));

    sim->SetNozzle(0, 0, 0x40, 4560);
    r = client.Exchange(sim::SelectFrame(1, 0x81), 8);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(Bytes(r.begin() + 3, r.begin() + 6), (Bytes{0x00, 0x04, 0x56}));
    EXPECT_EQ(sim->MalformedCount(), 0u);
}

}  // namespace
