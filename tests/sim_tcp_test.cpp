// The simulator on a loopback TCP port: one master at a time, robust against masters that vanish.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/raw_client.h"
#include "sim/sim.h"
#include "sim_test_support.h"

namespace {

using namespace simtest;

const Bytes kStatus = {0x60, 0x01, 0xF0, 0x19};

class SimTcpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim.StartTcp(0), 0);
        ASSERT_NE(sim.TcpPort(), 0);
    }
    sim::Simulator sim;
};

TEST_F(SimTcpTest, AnswersAClient)
{
    sim::RawClient c;
    ASSERT_EQ(c.Connect(sim.TcpPort()), 0);
    Bytes status = c.Exchange(kStatus, 16);
    ASSERT_EQ(status.size(), 16u);
    EXPECT_EQ(status[0], 0x85);
    ASSERT_TRUE(sim.WaitForExchanges(1, 5000));
    EXPECT_EQ(sim.Transcript()[0].type, sim::ExchangeType::Status);
    EXPECT_EQ(sim.MalformedCount(), 0u);
}

TEST_F(SimTcpTest, ANewClientReplacesTheOld)
{
    sim::RawClient first, second;
    ASSERT_EQ(first.Connect(sim.TcpPort()), 0);
    ASSERT_EQ(first.Exchange(kStatus, 16).size(), 16u);
    ASSERT_EQ(second.Connect(sim.TcpPort()), 0);
    ASSERT_TRUE(Eventually([&] { return sim.Connections() == 2; }));
    EXPECT_EQ(second.Exchange(kStatus, 16).size(), 16u);
    EXPECT_TRUE(first.Receive(1, 1000).empty());
    EXPECT_TRUE(first.FarEndGone());
}

TEST_F(SimTcpTest, HangUpClosesTheConnectionAndTheListenerStays)
{
    sim::RawClient c;
    ASSERT_EQ(c.Connect(sim.TcpPort()), 0);
    sim.ScriptFault({sim::FaultKind::HangUp});
    EXPECT_TRUE(c.Exchange(kStatus, 16, 5000).empty());
    EXPECT_TRUE(c.FarEndGone());
    ASSERT_EQ(c.Connect(sim.TcpPort()), 0);
    EXPECT_EQ(c.Exchange(kStatus, 16).size(), 16u);
}

TEST_F(SimTcpTest, MastersThatVanishMidReplyDoNotStopIt)
{
    // Long paced replies cut off by a reset: writes to a gone peer must not raise SIGPIPE.
    sim.SetLineTiming(4800, 0);
    for (int i = 0; i < 10; ++i) {
        sim::RawClient c;
        ASSERT_EQ(c.Connect(sim.TcpPort()), 0);
        ASSERT_TRUE(c.Send(sim::ReadRequest(1, 0x3101, 0, 255)));
        EXPECT_EQ(c.Receive(1, 5000).size(), 1u);
    }
    sim.SetLineTiming(0, 0);
    sim::RawClient c;
    ASSERT_EQ(c.Connect(sim.TcpPort()), 0);
    EXPECT_EQ(c.Exchange(kStatus, 16).size(), 16u);
}

}  // namespace
