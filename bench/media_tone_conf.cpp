// The conference mixer and the sound player, each as the 10 ms scan runs
// it: one mixing cycle of a full group (17 members and the local channel,
// two frames each), and one playback tick with 20 players.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "MS/ms_conf.h"
#include "MS/ms_dsp.h"
#include "MS/ms_term.h"
#include "MS/ms_tone.h"
#include "Media/engine_double.h"

namespace
{

// The two resets come first and MSTermLibInit comes last, so the profile, the account's RTP port
// and the three hooks are all in place when it runs. Changing the order would start the terminals
// on whatever the previous benchmark left.
void Start(uint16_t lines)
{
    MSTermResetForTest();
    MSToneResetForTest();
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
    p.isPhone = 0;
    p.phyChnNums = 1;
    p.lineNums = lines;
    BuildProfileSetForTest(p);
    AccountInfo[0].LocalRtpPort = 5004;
    EngineDoubleInstall();
    gMSHooks.MSToneLibInit = MSToneLibInit;
    gMSHooks.MSConfLibInit = MSConfLibInit;
    gMSHooks.MSConfTermObjInit = MSConfTermObjInit;
    MSTermLibInit();
}

// Moves up to n nodes from the idle list to the busy list and sets every sample in them to v.
// Nodes are moved, not allocated, so an empty idle list gives fewer than n and the caller must put
// used nodes back. The cast needs the list node to sit at the start of JitterNodeStruct.
void Feed(LIST *busy, LIST *idle, int n, int16_t v)
{
    for (int i = 0; i < n; ++i)
        if (NODE *f = MSlstGet(idle)) {
            auto *node = reinterpret_cast<JitterNodeStruct *>(f);
            for (auto &s : node->buffer)
                s = v;
            MSlstAdd(busy, f);
        }
}

void BM_MixFullGroup(benchmark::State &state)
{
    Start(17);
    MSConfReqGroupAckStruct g{};
    MSConfGroupReq(&g);
    SetConfGroupDspChn(g.Group, 0);
    MSConfGroupAddDspChn(0, g.Group);
    for (int l = 0; l < 17; ++l) {
        MSConfGroupAddTermReqStruct req{g.Group, MSTerm[l]->Tid, 2};
        MSConfGroupAddTermAckStruct ack{};
        MSConfGroupAddTermReq(&req, &ack);
        MSTerm[l]->PacketInterval = 6; // the members' sending is not measured here
    }
    MSConfGroupStruct *group = GetGroupObj(g.Group);
    PhyDspChnT *p = GetPhyDspChnObj(0);
    for (auto _ : state) {
        state.PauseTiming();
        Feed(&p->DSPInBusyList, &p->DSPInIdleList, 2, 1000);
        for (int l = 0; l < 17; ++l) {
            MSTermStruct *t = MSTerm[l];
            // Member l gets the constant 100 * l, from 0 to 1600, so the members' inputs differ.
            Feed(&t->JittInBusyList, &t->JittInIdleList, 2, static_cast<int16_t>(100 * l));
            // Mixed frames go back to the idle list between cycles; otherwise it would run dry and
            // later cycles would have nothing to write into.
            while (NODE *f = MSlstGet(&t->JittOutBusyList))
                MSlstAdd(&t->JittOutIdleList, f);
        }
        while (NODE *f = MSlstGet(&p->DSPOutBusyList))
            MSlstAdd(&p->DSPOutIdleList, f);
        group->Count10ms = 1; // the next tick mixes
        state.ResumeTiming();
        GroupMixTonePro(group);
    }
    MSTermResetForTest();
}
BENCHMARK(BM_MixFullGroup)->Name("media/conf_mix_cycle_17_members");

void BM_PlaybackTick(benchmark::State &state)
{
    Start(20);
    // 500 packets of 160 bytes make 80,000 bytes. The vector is static because the tone entry
    // keeps a bare pointer to its data.
    static std::vector<unsigned char> sound(160 * 500, 0x55);
    ToneInfoStruct &e = MSToneInfo[5];
    e.ToneLoadInfo = 1;
    e.ToneCache = sound.data();
    e.FileLen = static_cast<uint32_t>(sound.size());
    e.Packets = 500;
    e.CodecType = 0;
    MSDspSetSendRev(0);
    for (int l = 0; l < 20; ++l) {
        PLAYTONE req{};
        req.tid = MSTerm[l]->Tid;
        req.audioId[0] = 5;
        req.playTime = 0xFFFF;
        req.times = 0xFFFF;
        PLAYTONEACK ack{};
        MSPlayToneCallBack(&req, &ack);
    }
    for (auto _ : state)
        MSScanPlayTone();
    // Read before the resets empty the state: a value under 20 means that some ticks measured
    // fewer players than the name says.
    state.counters["players"] = MSlstCount(&MSTonePlayList);
    MSTermResetForTest();
    MSToneResetForTest();
}
BENCHMARK(BM_PlaybackTick)->Name("media/tone_tick_20_players");

} // namespace
