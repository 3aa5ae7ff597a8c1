// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkTestSupport.h"

#include "Protocol.h"

#include <vector>

namespace {

TEST(DecodeReading, HighByteFirst) {
    const std::uint8_t bytes[kReadingBytes] = {0x12, 0x34, 0xAB, 0xCD};
    const RawReading r = DecodeReading(bytes);
    EXPECT_EQ(r.rawTau, 0x1234);
    EXPECT_EQ(r.rawTau, 4660);
    EXPECT_EQ(r.rawD, 43981);
}

using ProtocolTest = SimulatorLink;

// Only '#'/'#' then 'C'/'C' connects; 'C' goes out even after a wrong first answer.
TEST_F(ProtocolTest, HandshakeOutcomes) {
    const struct {
        const char* name;
        HandshakeFault fault;
        bool silent;
        int answerDelayMs;
        bool expected;
    } cases[] = {
        {"good", HandshakeFault::None, false, 0, true},
        {"wrong '#' answer", HandshakeFault::WrongSync, false, 0, false},
        {"wrong 'C' answer", HandshakeFault::WrongConnect, false, 0, false},
        {"silent", HandshakeFault::None, true, 0, false},
        {"slow but within the time-out", HandshakeFault::None, false, 30, true},
        {"slower than the time-out", HandshakeFault::None, false, 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.handshakeFault = c.fault;
        options.silent = c.silent;
        options.answerDelayMs = c.answerDelayMs;
        StartWith(options);
        m_port.SetReadTimeouts({200, 0, 0});
        EXPECT_EQ(ConnectHandshake(m_port), c.expected);
        EXPECT_TRUE(WaitUntilReceived(2));
        EXPECT_EQ(m_sim->ReceivedBytes(), (std::vector<std::uint8_t>{kCmdSync, kCmdConnect}));
        m_port.Close();
        m_sim->Stop();
    }
}

TEST_F(ProtocolTest, TriggerYieldsTheScriptedReading) {
    SimOptions options;
    options.scriptedReadings = {{0x1234, 0xABCD}};
    StartWith(options);
    SendTrigger(m_port);
    ASSERT_TRUE(WaitUntilWaiting(m_port, kReadingBytes));
    const RawReading r = ReadReading(m_port);
    EXPECT_EQ(r.rawTau, 4660);
    EXPECT_EQ(r.rawD, 43981);
    EXPECT_EQ(m_sim->ReceivedBytes(), (std::vector<std::uint8_t>{kCmdSync, kCmdTrigger}));
    EXPECT_EQ(m_sim->TriggersReceived(), 1);
}

// The run's exchange: handshake, then trigger, four bytes, read, trigger again.
TEST_F(ProtocolTest, HandshakeThenRunOfReadings) {
    SimOptions options;
    StartWith(options);
    ASSERT_TRUE(ConnectHandshake(m_port));
    m_port.DiscardInput();
    SendTrigger(m_port);
    std::vector<RawReading> received;
    for (int k = 0; k < 16; ++k) {
        ASSERT_TRUE(WaitUntilWaiting(m_port, kReadingBytes)) << k;
        received.push_back(ReadReading(m_port));
        SendTrigger(m_port);
    }
    m_port.DiscardInput();
    const std::vector<RawReading> sent = m_sim->SentReadings();
    ASSERT_GE(sent.size(), received.size());
    for (std::size_t k = 0; k < received.size(); ++k) {
        const RawReading expected = SimulatedReading(options, static_cast<int>(k));
        EXPECT_EQ(received[k].rawTau, sent[k].rawTau) << k;
        EXPECT_EQ(received[k].rawD, sent[k].rawD) << k;
        EXPECT_EQ(received[k].rawTau, expected.rawTau) << k;
        EXPECT_EQ(received[k].rawD, expected.rawD) << k;
    }
    EXPECT_EQ(m_sim->TriggersReceived(), 17);
}

// Readings that are not exactly four bytes: the run control sees the count and stays put.
TEST_F(ProtocolTest, MalformedReadingsShowInTheWaitingCount) {
    const struct {
        const char* name;
        int extraAfter;
        int lostIn;
        int waiting;
    } cases[] = {
        {"fifth byte", 0, -1, 5},
        {"lost byte", -1, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.extraByteAfterReading = c.extraAfter;
        options.lostByteInReading = c.lostIn;
        StartWith(options);
        SendTrigger(m_port);
        EXPECT_TRUE(WaitUntilWaiting(m_port, c.waiting));
        m_port.DiscardInput();
        EXPECT_EQ(m_port.BytesWaiting(), 0);
        m_port.Close();
        m_sim->Stop();
    }
}

} // namespace
