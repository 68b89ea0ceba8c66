// The pipeline's send step and the decode of received RTP into the
// playout queue, with the stand-in engine's G.711.
#include "MS/ms_fixture.h"

#include "MS/ms_pipeline.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

uint16_t Base()
{
    return static_cast<uint16_t>(FreeLoopbackPort() & ~1u);
}

// The fill byte also covers the timestamp and SSRC, since only the first four bytes are
// overwritten; the length must therefore be at least 4.
std::vector<char> Rtp(uint8_t pt, size_t len, uint16_t seq = 1, unsigned char fill = 0xFF)
{
    std::vector<char> b(len, static_cast<char>(fill));
    b[0] = static_cast<char>(0x80);
    b[1] = static_cast<char>(pt);
    b[2] = static_cast<char>(seq >> 8);
    b[3] = static_cast<char>(seq);
    return b;
}

int Queued()
{
    return MSlstCount(&GetPhyDspChnObj(0)->DSPOutBusyList);
}

} // namespace

TEST_F(MediaTest, FirstPacketAtTheSixthTickThenEverySecond)
{
    Adapter(Base());
    uint16_t peer = Peer();
    EngineDoubleInstall();
    MSTermStruct *t = Connect(peer, 0, 2);
    MSDspSetSendRev(0);
    std::vector<int> sentAt;
    // One frame is supplied before each tick. Two frames make a packet, so after the start at tick
    // 6 the counter moves on every second tick.
    for (int tick = 1; tick <= 12; ++tick) {
        Capture(1);
        long before = t->dwSendPackets;
        MSDspPro_10ms();
        if (t->dwSendPackets != before)
            sentAt.push_back(tick);
    }
    EXPECT_EQ(sentAt, (std::vector<int>{6, 8, 10, 12}));
    // a locally switched channel sends nothing
    ReqTDMSwitch(0, 1);
    // Frames keep coming during these six ticks, so an unchanged counter is due to the switching
    // and not to a lack of audio.
    long before = t->dwSendPackets;
    for (int tick = 0; tick < 6; ++tick) {
        Capture(1);
        MSDspPro_10ms();
    }
    EXPECT_EQ(t->dwSendPackets, before);
    ChnDeSwitch(0);
    ChnDeSwitch(1);
}

TEST_F(MediaTest, ReceivedPacketsFillThePlayoutQueueBehindTheJitterThreshold)
{
    Adapter(Base());
    EngineDoubleInstall();
    MSTermStruct *t = Connect(Peer(), 0, 2);
    MSDspSetSendRev(0);
    DspChnST *c = GetDspChnObj(0);
    auto pkt = Rtp(0, 172, 1, EngineDoubleLinearToUlaw(8000));
    MSDspChnUdpCallBack(t, pkt.data(), 172);
    // 172 bytes less the 12-byte header leave 160, which is two 10 ms frames of 80 bytes.
    EXPECT_EQ(Queued(), 2);
    EXPECT_EQ(c->CanStartRev, 1); // jitter setting 0: more than 3 frames
    MSDspChnUdpCallBack(t, pkt.data(), 172);
    EXPECT_EQ(Queued(), 4);
    EXPECT_EQ(c->CanStartRev, 2);
    // G.711 is lossy, so the decoded sample is only compared within a tolerance.
    EXPECT_NEAR(
        reinterpret_cast<DspBufNodeStruct *>(MSlstFirst(&GetPhyDspChnObj(0)->DSPOutBusyList))->buffer[0],
        8000, 300);

    // The payload length decides frames and interval. GSM has 33 bytes per 20 ms: 45 - 12 = 33
    // gives two frames, 78 - 12 = 66 gives four, and 60 - 12 = 48 is no multiple and is dropped
    // with the interval unchanged.
    struct {
        uint16_t termCodec;
        uint8_t pt;
        size_t len;
        int frames;
        uint16_t codecAfter;
        uint16_t intervalAfter;
    } table[] = {
        {18, 0, 172, 2, 0, 2},  // the codec follows the peer
        {18, 9, 172, 0, 18, 2}, // not one the termination may switch to
        {0, 0, 112, 0, 0, 2},   // 100 bytes fit no interval
        {0, 13, 13, 0, 0, 2},   // comfort noise
        {3, 3, 45, 2, 3, 2},    // GSM
        {3, 3, 78, 4, 3, 4},    {3, 3, 60, 0, 3, 2},
        {4, 4, 52, 6, 4, 6}, // G.723 at 5.3 kbit/s: 40 bytes are two frames
        {0, 0, 492, 6, 0, 6},
    };
    for (const auto &k : table) {
        // Stopping and starting again empties the queue, so each row counts its own frames from
        // zero.
        MSDspStopSendRev(0);
        MSDspSetSendRev(0);
        t->CodecType = k.termCodec;
        t->PacketInterval = 2;
        CfgBuffer.G723Rate[0] = 1;
        auto p = Rtp(k.pt, k.len);
        MSDspChnUdpCallBack(t, p.data(), static_cast<int>(k.len));
        EXPECT_EQ(Queued(), k.frames) << int(k.pt) << " " << k.len;
        EXPECT_EQ(t->CodecType, k.codecAfter) << int(k.pt) << " " << k.len;
        EXPECT_EQ(t->PacketInterval, k.intervalAfter) << int(k.pt) << " " << k.len;
    }
    CfgBuffer.G723Rate[0] = 0;
    // another termination than the bound one
    ClearOut();
    MSDspChnUdpCallBack(MSTerm[1], pkt.data(), 172);
    EXPECT_EQ(Out(), "MS: MSDspChnUdpCallBack: TermPtr wrong!!!\n");
}

TEST_F(MediaTest, PayloadStartsAfterCsrcsAndExtensionAndPaddingIsNoAudio)
{
    struct {
        std::vector<unsigned char> head;
        size_t len;
        int head_len, payload;
    } table[] = {
        {{0x80, 0}, 172, 12, 160},
        {{0x82, 0}, 180, 20, 160},                                                 // two CSRCs
        {{0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 1}, 180, 20, 160}, // extension
        {{0xA0, 0}, 172, 12, 156},                                                 // 4 bytes padding
        {{0x8F, 0}, 60, -1, 0},                                                    // CSRCs beyond it
    };
    for (const auto &c : table) {
        std::vector<unsigned char> p(c.len, 0);
        std::copy(c.head.begin(), c.head.end(), p.begin());
        // The last byte is 4 in every row but counts as padding only where the 0x20 bit is set:
        // 172 - 12 - 4 = 156. In the last row 15 CSRCs need 12 + 60 = 72 bytes of a 60-byte
        // packet, hence -1.
        p[c.len - 1] = 4;
        int body = -1;
        EXPECT_EQ(MSRtpPayload(p.data(), static_cast<int>(c.len), &body), c.head_len);
        if (c.head_len > 0) {
            EXPECT_EQ(body, c.payload);
        }
    }
}
