// Telephone events and DSP signals: the string sender, a heard digit, the
// receive state machine, the play verbs and the caller-ID message.
#include "MS/ms_fixture.h"

#include "MS/ms_pipeline.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_signal.h"

namespace
{

// Checks telephone events in both directions against a loopback peer socket, then the tone
// generator and the caller-ID buffer. The sending tests call the step functions directly, so no
// timer is involved, and drain the peer socket into decoded fields to compare durations, marker
// and end bits. The receiving test feeds hand-built packets straight to the receive function and
// watches two hooks that append to global vectors, which must be cleared before use. The last test
// steps the generator by hand and reads channel state and the message words.
uint16_t Base()
{
    return static_cast<uint16_t>(FreeLoopbackPort() & ~1u);
}

struct Ev {
    int marker, event, end, vol, dur;
    uint32_t ts;
};

Ev Decode(const std::vector<unsigned char> &p)
{
    // Indexes up to byte 15, so the packet must hold the 12-byte header and the 4-byte event. The
    // duration is big-endian: bytes 3 and 32 give 3 * 256 + 32 = 800.
    return {p[1] >> 7,          p[12],
            p[13] >> 7,         p[13] & 0x3F,
            p[14] << 8 | p[15], uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]};
}

std::vector<std::pair<unsigned, unsigned>> g_played;
int Played(unsigned, unsigned key, unsigned ticks)
{
    return g_played.push_back({key, ticks}), 0;
}
std::vector<unsigned> g_reported;
void Reported(uint16_t, uint16_t digit, uint16_t)
{
    g_reported.push_back(digit);
}

// Fills a 12-byte header and a 4-byte event; timestamp and SSRC stay 0 and the volume is 10. The
// payload type takes the whole second byte, so the marker bit is clear for types below 128.
std::vector<char> Event(uint16_t seq, int event, bool end, int dur, int pt = 101)
{
    std::vector<char> b(16, 0);
    b[0] = static_cast<char>(0x80);
    b[1] = static_cast<char>(pt);
    b[2] = static_cast<char>(seq >> 8);
    b[3] = static_cast<char>(seq);
    b[12] = static_cast<char>(event);
    b[13] = static_cast<char>((end ? 0x80 : 0) | 10);
    b[14] = static_cast<char>(dur >> 8);
    b[15] = static_cast<char>(dur);
    return b;
}

} // namespace

TEST_F(MediaTest, QueuedStringSendsOneDigitWithItsDurations)
{
    Adapter(Base());
    uint16_t peer = Peer();
    MSTermStruct *t = Connect(peer);
    ReqSendDTMFStruct req{};
    SendDTMFAckStruct ack{};
    req.tid = t->Tid;
    std::memset(req.sdn, 5, sizeof req.sdn);
    MSReqSend2833CallBack(&req, &ack);
    EXPECT_EQ(ack.Result, 1); // no 0 byte in the 40
    // String digits are one above the event they send, which leaves 0 free as the terminator: 12
    // goes out as event 11.
    req.sdn[0] = 12;          // "#"
    req.sdn[1] = 0;
    req.Duration = 100;
    MSReqSend2833CallBack(&req, &ack);
    ASSERT_EQ(ack.Result, 0);
    // 100 ms is kept as five 20 ms steps.
    EXPECT_EQ(t->MSDTMFAttr.Duration, 5);
    int calls = 0;
    // The sender clears the function bit when the string is done; the limit of 20 calls keeps a
    // failure from hanging the test.
    while ((t->Function & MS_FUNC_2833) && calls < 20) {
        MSSend2833CallBack(t);
        ++calls;
    }
    std::vector<int> durs;
    std::vector<Ev> evs;
    for (auto p = Receive(); !p.empty(); p = Receive()) {
        evs.push_back(Decode(p));
        durs.push_back(evs.back().dur);
    }
    // At 8 units per ms a step adds 160. The first packet is sent twice, 800 is the fifth step,
    // and the closing 960 is sent three times.
    EXPECT_EQ(durs, (std::vector<int>{160, 160, 320, 480, 640, 800, 960, 960, 960}));
    ASSERT_EQ(evs.size(), 9u);
    for (size_t i = 0; i < evs.size(); ++i) {
        EXPECT_EQ(evs[i].marker, i < 2 ? 1 : 0) << i;
        EXPECT_EQ(evs[i].event, 11);
        EXPECT_EQ(evs[i].vol, 16);
        EXPECT_EQ(evs[i].end, i >= 6 ? 1 : 0) << i;
        // All packets of one event keep its start timestamp; only the duration grows.
        EXPECT_EQ(evs[i].ts, evs[0].ts);
    }
    req.Duration = 0;
    MSReqSend2833CallBack(&req, &ack);
    EXPECT_EQ(t->MSDTMFAttr.Duration, 0); // counts as 6
}

TEST_F(MediaTest, HeardDigitBecomesEventsEveryTwentyMilliseconds)
{
    Adapter(Base());
    uint16_t peer = Peer();
    MSTermStruct *t = Connect(peer);
    // Durations grow by 80 units per 10 ms step, so 240, 400, 560 and 720 fit steps 3, 5, 7 and 9.
    // An end at 100 ms gives 800, but one at 50 ms is expected as 640, which is 80 ms, and not as
    // 400.
    struct {
        int steps, endMs;
        std::vector<int> durs;
    } table[] = {
        {10, 100, {240, 400, 560, 720, 800}},
        {5, 50, {240, 400, 640}},
    };
    for (const auto &c : table) {
        MSSending2833CallBack(t, 5, 80, 0); // first step: the digit is taken, nothing sent
        // Starts at 1 because the call above was already the first of the steps.
        for (int i = 1; i < c.steps; ++i)
            MSSending2833CallBack(t, 5, 80, 0);
        MSSending2833CallBack(t, 5, static_cast<unsigned>(c.endMs), 1);
        std::vector<int> durs;
        std::vector<Ev> evs;
        for (auto p = Receive(); !p.empty(); p = Receive()) {
            evs.push_back(Decode(p));
            durs.push_back(evs.back().dur);
        }
        EXPECT_EQ(durs, c.durs);
        ASSERT_FALSE(evs.empty());
        EXPECT_EQ(evs[0].marker, 1);
        EXPECT_EQ(evs.back().end, 1);
    }
    // interrupted by another digit: two end packets for the old one
    MSSending2833CallBack(t, 7, 80, 0);
    for (int i = 0; i < 4; ++i)
        MSSending2833CallBack(t, 7, 80, 0);
    // Digit 7 has had five steps and is under way when 13 arrives, so its event must be closed
    // without a normal end call.
    MSSending2833CallBack(t, 13, 1, -1);
    int ends = 0;
    for (auto p = Receive(); !p.empty(); p = Receive())
        ends += Decode(p).end;
    EXPECT_EQ(ends, 2);
}

TEST_F(MediaTest, ReceivedEventsPlayLocallyAndReportOnce)
{
    Adapter(Base());
    MSTermStruct *t = Connect(Peer());
    gMSEventHooks.MSDspReqPlayDTMFTone = Played;
    gMSEventHooks.SendDtmfMsg2CallCallBack = Reported;
    g_played.clear();
    g_reported.clear();
    // Reporting to call control is asked for by tid before the packets come.
    MSDTMFReport2CallReq(t->Tid);
    struct {
        std::vector<char> pkt;
        int taken;
    } seqs[] = {
        {Event(1, 11, false, 160), 0}, {Event(2, 11, false, 320), 0}, {Event(3, 11, false, 480), 0},
        {Event(4, 11, true, 800), 0},  {Event(5, 11, true, 800), 0},  {Event(6, 11, true, 800), 0},
    };
    // Three growing packets and three repeated ends form one key press, so the log line and the
    // report must each appear once.
    for (auto &s : seqs)
        EXPECT_EQ(RFC2833RecCallBack(t, s.pkt.data(), 16, 0), s.taken);
    EXPECT_EQ(Count(Out(), "Chn 0 Line 0 Receive DTMF(Type=101) Event - 11\n"), 1u);
    EXPECT_EQ(g_reported, (std::vector<unsigned>{11}));
    ASSERT_FALSE(g_played.empty());
    EXPECT_EQ(g_played[0].first, 11u);
    // another payload type, a flash, an end without a start, voice
    ClearOut();
    g_reported.clear();
    auto other = Event(7, 1, false, 160, 96);
    EXPECT_EQ(RFC2833RecCallBack(t, other.data(), 16, 0), 0);
    EXPECT_NE(Out().find("RFC2833Decode Chn:0 bPT:96 invalid payload type for 2833\r\n"), std::string::npos);
    auto flash = Event(8, 16, true, 160);
    RFC2833RecCallBack(t, flash.data(), 16, 0);
    EXPECT_NE(Out().find("Chn 0 Line 0 Receive DTMF Flash(Type=101) Event\n"), std::string::npos);
    // Neither the flash nor this end without a start may report; the vector was cleared before
    // both and is checked after them.
    auto lone = Event(9, 3, true, 800);
    RFC2833RecCallBack(t, lone.data(), 16, 0);
    EXPECT_TRUE(g_reported.empty());
    // Payload type 0 returns -1, unlike the event packets and the refused type 96, which return 0.
    auto voice = Event(10, 0, false, 0, 0);
    EXPECT_EQ(RFC2833RecCallBack(t, voice.data(), 16, 0), -1);
}

TEST_F(MediaTest, PlayVerbsAndTheGenerator)
{
    MSDspLibIni();
    EngineDoubleInstall();
    DspChnST *c = GetDspChnObj(0);
    // a digit of 0 ticks stops at the next step; on an FXO port silence follows
    struct {
        int fxo;
        int stepsUntilStop;
    } table[] = {{1, 1}, {0, 11}};
    for (const auto &k : table) {
        BuildProfile p = BuildProfileOfThisBuild();
        p.fxsOrFxo[0] = k.fxo;
        BuildProfileSetForTest(p);
        MSDspReqPlayDTMFTone(0, 5, 0);
        int steps = 0;
        // With the setting at 1 the first step stops the generator; at 0 ten more steps pass, 11
        // in all. The limit of 50 ends a run that does not stop.
        while (c->DspPtr->Generator_Signal_Type != 0 && steps < 50) {
            MSDspGenSignal(0);
            ++steps;
        }
        EXPECT_EQ(steps, k.stepsUntilStop) << k.fxo;
    }
    BuildProfileResetForTest();
    MSDspReqPlayDTMFTone2Net(1, 12, 7);
    EXPECT_EQ(c->DspPtr->Generator_Signal_Event, 11);
    EXPECT_EQ(c->DspPtr->GenSigTime, 7);
    EXPECT_TRUE(GetDspChnObj(1)->UpFunction & 0x80);
    EXPECT_NE(Out().find("MS: Play DTMF 11 to Net\n"), std::string::npos);
    MSDspReqStopTone(0, 0);
    EXPECT_EQ(c->DspPtr->Generator_Signal_Type, 0);
    // Stopping must also empty the output list, so no queued tone frames are left to play.
    EXPECT_EQ(MSlstCount(&c->PhyDspChnPtr->DSPOutBusyList), 0);

    PlayFskReqStruct req{};
    req.CallerNoLen = 4;
    std::memcpy(req.CallerNo, "1234", 4);
    ASSERT_EQ(MSDspReqShowCID(0, &req, 1), 0);
    int16_t *w = MediaCIDBuf[0];
    EXPECT_EQ(w[8], 128);
    // Each parameter takes a type word, a length word and one word per character: 10 for the date,
    // 2 + 4 for the number, 2 + 1 for the one-letter name.
    EXPECT_EQ(w[9], 10 + 6 + 3);
    EXPECT_EQ(w[26], 8); // after the date (10 words) and the number (6)
    EXPECT_EQ(w[27], 1);
    EXPECT_EQ(reinterpret_cast<char *>(w + 28)[0], 'O');
    EXPECT_EQ(c->DspPtr->Generator_Signal_Type, 25);
    req.CallerNoLen = 30;
    std::memset(req.CallerNo, '9', 30);
    req.CallerNameLen = 50;
    std::memset(req.CallerName, 'n', 50);
    ASSERT_EQ(MSDspReqShowCID(0, &req, 2), 0);
    EXPECT_EQ(w[52], 7);
    // The date and 30 digits use 10 + 32 = 42 of the 54 words. The remaining 12 lose two to type
    // and length, so 10 of the 50 name characters fit, and the name starts at word 10 + 42 = 52.
    EXPECT_EQ(w[53], 10); // the name keeps the parameters within 54 words
    EXPECT_EQ(w[9], 54);
    req.CallerNoLen = 41;
    EXPECT_EQ(MSDspReqShowCID(0, &req, 1), -1);
}
