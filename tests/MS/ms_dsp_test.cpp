// The DSP channel layer: the direction switches as one table, frames moved
// by the flushing verbs, the partner ports and the pool recovery.
#include "MS/ms_fixture.h"

namespace
{

// The state of channel 0 after one verb. A gen of 7 means that the running generator was left
// alone and 0 that it was stopped; a null log means that nothing may be printed.
struct Expect {
    uint16_t send, rev, status, up, down;
    int dtmf, ec, gen;
    int inIdle, outIdle; // free nodes after the verb (43 and 47 before)
    const char *log;
};

} // namespace

TEST_F(MediaTest, DirectionSwitches)
{
    // The free counts show which frames a verb gives back. SetSendRev returns the two prompt
    // frames (45), SetT38SendRev the five captured ones (48) and StopSendRev both kinds (50). Bit
    // 0x1 survives each verb but SetT38SendRev, which leaves just 0x40.
    struct {
        const char *name;
        void (*verb)(unsigned);
        Expect want;
    } table[] = {
        {"StartSend", MSDspStartSend, {1, 0, 1, 0x8 | 0x1, 0x1, 0, 1, 7, 43, 47, nullptr}},
        {"StopSend", MSDspStopSend, {0, 0, 0, 0x1, 0x1, 0, 0, 7, 43, 47, nullptr}},
        {"SetOnlyRev",
         MSDspSetOnlyRev,
         {0, 1, 1, 0x1, 0x1 | 0x8, 0, 0, 0, 43, 47, "MS: Chn 0 MSDspSetOnlyRev\n"}},
        {"SetOnlySend",
         MSDspSetOnlySend,
         {1, 0, 1, 0x1 | 0x8, 0x1, 1, 0, 0, 43, 47, "MS: Chn 0 MSDspSetOnlySend\n"}},
        {"SetSendRev",
         MSDspSetSendRev,
         {1, 1, 1, 0x1 | 0x8, 0x1 | 0x8, 1, 1, 0, 45, 47, "MS: Chn 0 MSDspSetSendRev\n"}},
        {"SetT38SendRev",
         MSDspSetT38SendRev,
         {1, 1, 1, 0x40, 0x40, 0, 0, 0, 48, 50, "MS: Chn 0 MSDspSetT38SendRev\n"}},
        {"StopRev", MSDspStopRev, {0, 0, 0, 0x1, 0x1, 0, 0, 7, 43, 50, nullptr}},
        {"StopSendRev",
         MSDspStopSendRev,
         {0, 0, 0, 0x1, 0x1, 0, 0, 7, 50, 50, "MS: Chn 0 MSDspStopSendRev\n"}},
    };
    for (const auto &c : table) {
        // Refills the pools for each verb, so that the counts start from 50 again.
        MSDspLibIni();
        DspChnST *d = GetDspChnObj(0);
        PhyDspChnT *p = GetPhyDspChnObj(0);
        d->UpFunction = 0x1; // DTMF detection stays
        d->DownFunction = 0x1;
        // A nonzero mark, there to show whether the verb clears it.
        d->DspPtr->Generator_Signal_Type = 7;
        Capture(5); // 5 captured frames
        for (int i = 0; i < 2; ++i)
            MSlstAdd(&p->DSPInToneList, MSlstGet(&p->DSPInIdleList)); // 2 prompt frames
        for (int i = 0; i < 3; ++i)
            MSlstAdd(&p->DSPOutBusyList, MSlstGet(&p->DSPOutIdleList)); // 3 queued for playout
        // Drops the output of the preparation, so that the log holds just what the verb prints.
        ClearOut();
        c.verb(0);
        const Expect &w = c.want;
        EXPECT_EQ(d->CanStartSend, w.send) << c.name;
        EXPECT_EQ(d->CanStartRev, w.rev) << c.name;
        EXPECT_EQ(d->Status, w.status) << c.name;
        EXPECT_EQ(d->UpFunction, w.up) << c.name;
        EXPECT_EQ(d->DownFunction, w.down) << c.name;
        EXPECT_EQ(d->DspPtr->Dtmf_On_Off, w.dtmf) << c.name;
        EXPECT_EQ(d->DspPtr->Ec_On_Off, w.ec) << c.name;
        EXPECT_EQ(d->DspPtr->Generator_Signal_Type, w.gen) << c.name;
        EXPECT_EQ(MSlstCount(&p->DSPInIdleList), w.inIdle) << c.name;
        EXPECT_EQ(MSlstCount(&p->DSPOutIdleList), w.outIdle) << c.name;
        EXPECT_EQ(Out(), w.log ? w.log : "") << c.name;
    }
}

TEST_F(MediaTest, PlayingChannelKeepsPlayingAndSwitchesKeepOtherChannels)
{
    MSDspLibIni();
    DspChnST *d = GetDspChnObj(0);
    // The value 2 stands for a channel that is playing. Both verbs would otherwise set 1, as the
    // table above shows, and must not replace it.
    d->CanStartRev = 2;
    MSDspSetSendRev(0);
    EXPECT_EQ(d->CanStartRev, 2);
    MSDspSetOnlyRev(0);
    EXPECT_EQ(d->CanStartRev, 2);
    // 16 names no channel: nothing is written
    MSDspSetSendRev(16);
    MSDspChnActive(16);
    EXPECT_EQ(GetDspChnObj(16), nullptr);
}

TEST_F(MediaTest, PartnerPortsAndLocalSwitching)
{
    EXPECT_EQ(_GetPeerChn(0), 0xFFFF); // the module
    // A port and its partner lie half the number of ports apart: 1 on the two-port adapter, 2 on
    // the mixed gateway with four ports and 4 on the one with eight. Ports past the end, and a
    // device with FXS ports alone, give 0xFFFF.
    struct {
        uint16_t type;
        std::vector<int> partners;
    } table[] = {
        {DEVICE_TYPE_FXS_FXO_ADAPTER_A, {1, 0, 0xFFFF}},
        {DEVICE_TYPE_FXS_FXO_GATEWAY_4, {2, 3, 0, 1, 0xFFFF}},
        {DEVICE_TYPE_FXS_FXO_GATEWAY_8, {4, 5, 6, 7, 0, 1, 2, 3}},
        {DEVICE_TYPE_FXS_GATEWAY_4, {0xFFFF}},
    };
    for (const auto &c : table) {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = c.type;
        BuildProfileSetForTest(p);
        for (size_t i = 0; i < c.partners.size(); ++i)
            EXPECT_EQ(_GetPeerChn(static_cast<unsigned>(i)), c.partners[i]) << c.type << " " << i;
    }
    ReqTDMSwitch(0, 1);
    // Releases just the side of channel 0. Channel 1 stays switched to 0 until ReqTDMDeSwitch
    // clears it. A channel that is not switched names itself as its peer.
    ChnDeSwitch(0);
    EXPECT_EQ(TDMSwitchFlag[0], 0);
    EXPECT_EQ(SwitchPeerChn[0], 0);
    EXPECT_EQ(TDMSwitchFlag[1], 1);
    EXPECT_EQ(SwitchPeerChn[1], 0);
    ReqTDMDeSwitch(0, 1);
    EXPECT_EQ(TDMSwitchFlag[1], 0);
    EXPECT_EQ(SwitchPeerChn[1], 1);
}

TEST_F(MediaTest, FrameAccessAndPoolRecovery)
{
    MSDspLibIni();
    PhyDspChnT *p = GetPhyDspChnObj(0);
    EXPECT_EQ(Get_New_CodecRev_DataPtr(0), nullptr);
    EXPECT_EQ(Get_CodecRevTail_DataPtr_10ms(0), nullptr);
    Capture(1, 11);
    Capture(1, 22);
    // Looks at the newest frame without removing it, so the count is still 2.
    EXPECT_EQ(Get_New_CodecRev_DataPtr(0)[0], 22);
    EXPECT_EQ(Get_CodecRevPkts(0), 2);
    // This one takes the oldest frame off the list. The caller then owns it and must put its node
    // back, or the pool loses one for good.
    int16_t *oldest = Get_CodecRevTail_DataPtr_10ms(0);
    EXPECT_EQ(oldest[0], 11);
    EXPECT_EQ(Get_CodecRevPkts(0), 1);
    MSlstAdd(&p->DSPInIdleList, &MSDspNodeOf(oldest)->node);
    // One short of 50, because the frame with 22 is still waiting.
    EXPECT_EQ(MSlstCount(&p->DSPInIdleList), 49);
    // both playout lists lost their nodes
    MSlstInit(&p->DSPOutIdleList);
    MSlstInit(&p->DSPOutBusyList);
    ClearOut();
    // With both lists empty there is nothing to reclaim, so the pool is built anew with all 50
    // nodes.
    AbortIniOutList(p);
    EXPECT_EQ(Out(), "MS: God, OutBusyList bad!\n");
    EXPECT_EQ(MSlstCount(&p->DSPOutIdleList), 50);
    // Null is ignored: the output still holds the one message from before.
    AbortIniOutList(nullptr);
    EXPECT_EQ(Out(), "MS: God, OutBusyList bad!\n");
}

TEST_F(MediaTest, LayerStartConfiguresTheEngineOnce)
{
    // Installed before the start, or the commands sent during MSTermLibInit would not be in the
    // log.
    EngineDoubleInstall();
    MSTermLibInit();
    std::string log = EngineDoubleLog();
    // Searching backwards from position 0 matches just at the beginning, so command 3 and then
    // command 5 must come before anything else.
    ASSERT_EQ(log.rfind("engine: cmd 3 chn 0\nengine: cmd 5 chn 0\n", 0), 0u) << log;
    EXPECT_EQ(Count(log, "engine: tone "), 9u);
    EXPECT_NE(log.find("engine: tone 8 0 0 0 0 0 0 0 0 0 0\n"), std::string::npos);
    // Two in the whole log are the two checked above, so neither is sent again.
    EXPECT_EQ(Count(log, "engine: cmd"), 2u);
}
