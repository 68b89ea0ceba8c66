// Terminations: building, ids, the receive hook and queue, the sequence
// check, voice packets and SRTP on loopback.
#include "MS/ms_fixture.h"

#include "RTOS/oss/vos/vos_task.h"

namespace
{

// An even base port with the next ports free at the time of the call.
uint16_t Base()
{
    // Clearing the lowest bit makes the port even, 40001 becoming 40000; lines then use base, base
    // + 2, base + 4 and base + 6.
    return static_cast<uint16_t>(FreeLoopbackPort() & ~1u);
}

// Puts 8 bytes in front of the packet, which Deliver skips; the length does not count them. Below
// 12 bytes no header is written, so a length of 0 writes nothing past the buffer.
std::vector<char> Rtp(uint16_t seq, size_t len, uint8_t pt = 0)
{
    std::vector<char> b(8 + len, 0);
    char *p = b.data() + 8;
    if (len >= 12) {
        p[0] = static_cast<char>(0x80);
        p[1] = static_cast<char>(pt);
        p[2] = static_cast<char>(seq >> 8);
        p[3] = static_cast<char>(seq);
    }
    return b;
}

int Deliver(const std::vector<char> &b, uint16_t localPort, uint32_t from, uint16_t fromPort)
{
    // The hook takes a writable pointer, so it works on a copy and the caller's packet stays as
    // built.
    std::vector<char> copy = b;
    return MSRecUdpCallBack(copy.data() + 8, static_cast<int>(copy.size() - 8), ms_test::kLo, localPort, from,
                            fromPort);
}

std::vector<uint16_t> g_seen;
int Seen(MSTermStruct *, char *pkt, int)
{
    // Read as unsigned, since a plain char of 0x80 or more could be sign-extended and spoil the
    // number.
    auto *u = reinterpret_cast<unsigned char *>(pkt);
    g_seen.push_back(static_cast<uint16_t>(u[2] << 8 | u[3]));
    return 0;
}

uint32_t Be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint16_t Be16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

} // namespace

TEST_F(MediaTest, TerminationsAreBuiltPerLineOnTheChannelsPortRange)
{
    // The module has no account: ports 0, 2, 4, 6 and line 0's tid is 0.
    MSTermLibInit();
    std::string out = Out();
    for (int line = 0; line < 4; ++line)
        EXPECT_NE(out.find("MSTerm Ini Node OK: Chn 0, TermIdex " + std::to_string(line) + "\n"),
                  std::string::npos);
    // The log positions prove the start order: DSP first, then tone, then conference.
    size_t dsp = out.find("MSDspLibIni ... \n"), tone = out.find("MSToneLibInit ... \n");
    EXPECT_TRUE(dsp != std::string::npos && tone > dsp && out.find("MSConfLibInit ... \n") > tone);
    EXPECT_EQ(MSTermIdGet(0, 0), 0u);
    EXPECT_EQ(MSTermIdGet(0, 3), 6u);

    MSTermResetForTest();
    uint16_t base = Base();
    Adapter(base);
    MSTermLibInit();
    for (unsigned line = 0; line < 4; ++line) {
        uint32_t tid = MSTermIdGet(0, line);
        EXPECT_EQ(tid, base + 2u * line);
        ASSERT_NE(MSTid2TermObj(tid), nullptr);
        EXPECT_EQ(MSTid2TermObj(tid)->LocalSSRC, base + 2u * line);
    }
    EXPECT_EQ(MSTid2TermObj(base + 1u), nullptr);
    EXPECT_EQ(MSTid2TermObj(0x10000u | base), nullptr); // no channel 1
    MSAddTermStruct req{};
    MSAddTermAckStruct ack{};
    for (unsigned line = 0; line < 4; ++line) {
        // Each request takes the next free line. After four the channel is full, and the fifth
        // gets result 1 and tid 0.
        MSAddTermCallBack(&req, &ack);
        EXPECT_EQ(ack.Result, 0);
        EXPECT_EQ(ack.tid, base + 2u * line);
    }
    MSAddTermCallBack(&req, &ack);
    EXPECT_EQ(ack.Result, 1);
    EXPECT_EQ(ack.tid, 0u);
}

TEST_F(MediaTest, ReceiveHookQueuesOnlyWhatTheTerminationMayTake)
{
    uint16_t base = Base();
    Adapter(base);
    uint16_t peer = Peer();
    MSTermStruct *t = Connect(peer);
    ASSERT_NE(t, nullptr);
    MSTermStruct *s = MSTerm[1]; // line 1 as an SRTP termination of profile 1
    s->State = 5;
    s->RemoteIP = ms_test::kLo;
    s->is_srtp = 1;
    s->profile = srtp_profile_aes128_cm_sha1_80;
    // Plain RTP is accepted from 12 to 500 bytes. With the 10-byte tag of profile 1 the upper
    // limit moves to 510, and 21 bytes are too few for a header and a tag. The other refused rows
    // differ in one thing each: local port, sender address or sender port.
    struct {
        size_t len;
        uint16_t port;
        uint32_t from;
        uint16_t fromPort;
        int queued;
    } table[] = {
        {501, base, ms_test::kLo, peer, 0},
        {500, base, ms_test::kLo, peer, 1},
        {12, base, ms_test::kLo, peer, 1},
        {11, base, ms_test::kLo, peer, 0},
        {0, base, ms_test::kLo, peer, 0},
        {100, static_cast<uint16_t>(base + 1), ms_test::kLo, peer, 0},
        {100, base, 0x7F000002, peer, 0},
        {100, base, ms_test::kLo, static_cast<uint16_t>(peer + 1), 0},
        {510, static_cast<uint16_t>(base + 2), ms_test::kLo, 9, 1},
        {511, static_cast<uint16_t>(base + 2), ms_test::kLo, 9, 0},
        {21, static_cast<uint16_t>(base + 2), ms_test::kLo, 9, 0},
    };
    for (const auto &c : table) {
        MSTermStruct *on = c.port == base + 2 ? s : t;
        // Nothing drains the queues between rows, so only the growth from this one packet counts.
        int before = MSlstCount(&on->NetInUdpList);
        Deliver(Rtp(1, c.len), c.port, c.from, c.fromPort);
        EXPECT_EQ(MSlstCount(&on->NetInUdpList) - before, c.queued) << c.len << " to " << c.port;
    }
    // A held scan: the queue stops at 100.
    for (int i = 0; i < 150; ++i)
        Deliver(Rtp(1, 100), base, ms_test::kLo, peer);
    EXPECT_EQ(MSlstCount(&t->NetInUdpList), MS_QUEUE_CAP);
}

TEST_F(MediaTest, DrainTrimsALongQueueAndChecksSequenceNumbers)
{
    uint16_t base = Base();
    Adapter(base);
    uint16_t peer = Peer();
    MSTermStruct *t = Connect(peer);
    gMSHooks.MSDspChnUdpCallBack = Seen;
    g_seen.clear();
    for (uint16_t i = 0; i < 12; ++i)
        Deliver(Rtp(static_cast<uint16_t>(10 + i), 172), base, ms_test::kLo, peer);
    ClearOut();
    MSTermProUdp_10ms();
    EXPECT_NE(Out().find("######################Counts is 12, tick "), std::string::npos);
    // Of 12 packets numbered 10 to 21, five are dropped and one is delivered, which leaves six and
    // makes 15 the first one seen.
    EXPECT_EQ(MSlstCount(&t->NetInUdpList), 6);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], 15); // the five oldest were dropped
    // Emptied before the table so that old packets do not mix with its rows.
    while (MSlstCount(&t->NetInUdpList) > 0)
        MSTermProUdp_10ms();

    // A refused number still becomes the last one seen: after 101, 99 is refused but 100 is then
    // taken as its successor, and 1001 is taken after the refused 1000. This lets a stream recover
    // from a jump after one lost packet. The step from 65535 to 0 counts as normal.
    struct {
        std::vector<uint16_t> in;
        std::vector<uint16_t> taken;
        const char *log;
    } table[] = {
        {{100, 101, 99, 100}, {100, 101, 100}, "Chn 0 seq 99 error(last seq 101)\n"},
        {{100, 1000, 1001}, {100, 1001}, "Chn 0 seq 1000 error(last seq 100)\n"},
        {{65534, 65535, 0, 1}, {65534, 65535, 0, 1}, nullptr},
    };
    for (const auto &c : table) {
        // Makes each row start like a new stream, so its first number is accepted whatever the row
        // before ended with.
        t->RevSeqNum = 0;
        t->dwRecPackets = 0;
        g_seen.clear();
        ClearOut();
        for (uint16_t seq : c.in) {
            Deliver(Rtp(seq, 172), base, ms_test::kLo, peer);
            MSTermProUdp_10ms();
        }
        EXPECT_EQ(g_seen, c.taken);
        if (c.log != nullptr) {
            EXPECT_NE(Out().find(c.log), std::string::npos) << c.log;
        } else {
            EXPECT_EQ(Out().find("error(last seq"), std::string::npos);
        }
    }
}

TEST_F(MediaTest, VoicePacketsCarryTheTerminationsHeader)
{
    uint16_t base = Base();
    Adapter(base);
    uint16_t peer = Peer();
    EngineDoubleInstall();
    // The size is 12 header bytes plus the payload. Codec 0 has 80 bytes per 10 ms, so interval 2
    // gives 172, and interval 0 is raised to 2. Codec 4 works in 30 ms blocks of 24 bytes, so
    // interval 2 becomes 3 and gives 36. Codec 18 has 10 bytes per 10 ms, so interval 3 gives 42.
    struct {
        uint16_t codec, interval;
        size_t bytes;
        uint16_t normalised;
        int frames;
    } table[] = {
        {0, 2, 172, 2, 2}, {0, 0, 172, 2, 2}, {8, 6, 492, 6, 6}, {4, 2, 36, 3, 3}, {18, 3, 42, 3, 3},
    };
    for (const auto &c : table) {
        MSTermResetForTest();
        WyxUdpResetForTest();
        ASSERT_EQ(0, WyxUdpInit());
        MSTermStruct *t = Connect(peer, c.codec, c.interval);
        ASSERT_NE(t, nullptr);
        Capture(c.frames, 1000);
        // The timestamp is taken from the tick count at 80 samples per tick, so tick 500 gives
        // 40000. Fixing the ticks makes the header predictable.
        tickSet(500);
        ASSERT_EQ(MSTermSendPCM(t), 0);
        Capture(c.frames, 1000);
        // Moves on by exactly one packet's time, so the second timestamp is 80 times the interval
        // later.
        tickSet(500 + c.normalised);
        ASSERT_EQ(MSTermSendPCM(t), 0);
        auto a = Receive(), b = Receive();
        ASSERT_EQ(a.size(), c.bytes) << c.codec;
        ASSERT_EQ(b.size(), c.bytes);
        EXPECT_EQ(t->PacketInterval, c.normalised);
        EXPECT_EQ(a[0], 0x80);
        EXPECT_EQ(a[1], c.codec);
        EXPECT_EQ(Be32(&a[8]), base);
        EXPECT_EQ(Be16(&b[2]), Be16(&a[2]) + 1);
        EXPECT_EQ(Be32(&b[4]) - Be32(&a[4]), 80u * c.normalised);
        EXPECT_EQ(Be32(&a[4]), 500u * 80u);
        if (c.codec == 0) {
            EXPECT_EQ(a[12], EngineDoubleLinearToUlaw(1000));
        }
    }
    // A catch-up packet in the same tick carries the next sample time.
    MSTermStruct *t = MSTerm[0];
    // Frames for two packets are sent without moving the tick; a timestamp taken from the tick
    // alone would repeat.
    Capture(2 * t->PacketInterval);
    ASSERT_EQ(MSTermSendPCM(t), 0);
    ASSERT_EQ(MSTermSendPCM(t), 0);
    auto a = Receive(), b = Receive();
    ASSERT_FALSE(a.empty() || b.empty());
    EXPECT_EQ(Be32(&b[4]) - Be32(&a[4]), 80u * t->PacketInterval);
    // Too few frames: nothing is sent.
    EXPECT_EQ(MSTermSendPCM(t), -1);
}

TEST_F(MediaTest, AbsentEncoderPayloadIsTheCodecsSilence)
{
    uint16_t base = Base();
    Adapter(base);
    uint16_t peer = Peer();
    // 0xFF and 0xD5 are silence in G.711 mu-law and A-law; codec 18 gets zero bytes.
    struct {
        uint16_t codec;
        unsigned char fill;
    } table[] = {{0, 0xFF}, {8, 0xD5}, {18, 0}};
    for (const auto &c : table) {
        MSTermResetForTest();
        WyxUdpResetForTest();
        ASSERT_EQ(0, WyxUdpInit());
        // A pattern that matches none of the fills, so bytes left over in the shared buffer would
        // show up in the packet.
        std::memset(PcmTempBuff, 0x5A, sizeof PcmTempBuff); // another call's bytes
        MSTermStruct *t = Connect(peer, c.codec, 2);
        Capture(2);
        ASSERT_EQ(MSTermSendPCM(t), 0);
        auto a = Receive();
        // Without this check a packet of only a header would pass, as the loop below would compare
        // nothing.
        ASSERT_GT(a.size(), 12u);
        for (size_t i = 12; i < a.size(); ++i)
            ASSERT_EQ(a[i], c.fill) << c.codec << " byte " << i;
    }
}
