// Tone records as the engine receives them, the detector set-ups, ring
// files on phones, and the player: its requests, pacing, limits and both
// directions.
#include <fstream>
#include <vector>

#include "BSP/bsp_files.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgText.h"
#include "MS/ms_fixture.h"
#include "MS/ms_pipeline.h"
#include "MS/ms_signal.h"
#include "MS/ms_tone.h"
#include "RTOS/oss/vos/vos_task.h"
#include "support/temp_dev_root.h"

namespace
{

uint16_t Base()
{
    // Clearing the lowest bit gives an even port, as RTP by custom takes an even port and RTCP the
    // odd one above it: 40001 becomes 40000.
    return static_cast<uint16_t>(FreeLoopbackPort() & ~1u);
}

class ToneTest : public MediaTest
{
  protected:
    // The tone texts are emptied so that a test starts from the defaults and sets only the texts
    // it is about. The real MSToneLibInit is hooked in last; tests that call only MSTermLibInit
    // before playing depend on that hook.
    void SetUp() override
    {
        MediaTest::SetUp();
        MSToneResetForTest();
        for (char *f : {CfgBuffer.DialTone, CfgBuffer.RingBackTone, CfgBuffer.BusyTone, CfgBuffer.ReorderTone,
                        CfgBuffer.ConfirmationTone, CfgBuffer.CallWaitingTone, CfgBuffer.DefaultRingCadence})
            f[0] = '\0';
        gMSHooks.MSToneLibInit = MSToneLibInit;
    }
    void TearDown() override
    {
        MSToneResetForTest();
        MediaTest::TearDown();
    }
    // Starts from the profile of the running build and changes only the phone fields: four lines
    // share one physical channel.
    static void Phone()
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.phyChnNums = 1;
        p.lineNums = 4;
        BuildProfileSetForTest(p);
    }
    // A sound the adapter can play (rings load only on phones).
    void Sound(unsigned id, size_t bytes, uint16_t codec = 0, unsigned char fill = 0x10)
    {
        // The engine's table gets a pointer into data_, not a copy, so the bytes must stay put
        // while a player uses them. Calling Sound again for the same id may move the vector, which
        // is why ToneCache is set anew below.
        data_[id].assign(bytes, fill);
        // The bytes form a ramp that repeats after 64, 0x10 to 0x4F with the default fill, so a
        // frame taken from a wrong offset within those 64 bytes differs from the expected one.
        for (size_t i = 0; i < bytes; ++i)
            data_[id][i] = static_cast<unsigned char>(fill + i % 64);
        ToneInfoStruct &e = MSToneInfo[id];
        e.ToneLoadInfo = 1;
        e.ToneCache = data_[id].data();
        e.FileLen = static_cast<uint32_t>(bytes);
        e.CodecType = codec;
        // The division drops a remainder. With codec 0, 1600 bytes give 10 packets of 160, and 320
        // bytes give 2.
        e.Packets = static_cast<uint16_t>(bytes / (codec == 4 ? 10 : codec == 18 ? 20 : 160));
    }
    // The defaults of 0xFFFF set neither a time limit nor a small repeat count. Id slots that are
    // not given stay 0 and end the list, so sound 0 has to be asked for as 0xFFFF.
    static PLAYTONE Req(uint32_t tid, std::initializer_list<uint16_t> ids, uint16_t direct = 0,
                        uint16_t playTime = 0xFFFF, uint16_t times = 0xFFFF)
    {
        PLAYTONE r{};
        r.tid = tid;
        int i = 0;
        for (uint16_t id : ids)
            r.audioId[i++] = id;
        r.Direct = direct;
        r.playTime = playTime;
        r.times = times;
        return r;
    }
    static int Play(const PLAYTONE &r)
    {
        PLAYTONEACK ack{};
        // 7 is neither of the results the tests expect, 0 for accepted and 1 for refused, so a
        // callback that leaves the answer unwritten fails the check.
        ack.Result = 7;
        MSPlayToneCallBack(&r, &ack);
        return ack.Result;
    }
    // One scan stands for 10 ms: ten scans bring a PCMU player to a PlayingTime of 100.
    static void Scan(int n)
    {
        for (int i = 0; i < n; ++i)
            MSScanPlayTone();
    }
    // Counts the 10 ms frames waiting for local output on physical channel 0. Terminations on that
    // channel share the list, so it must be emptied before a count means anything.
    static int Queued() { return MSlstCount(&GetPhyDspChnObj(0)->DSPOutBusyList); }
    std::vector<unsigned char> data_[MS_TONE_IDS];
};

// Builds the log line for record i. The ten numbers are frequency 1, gain 1, frequency 2, gain 2,
// then three pairs of on and off periods, as in a tone record.
std::string ToneLine(int i, std::initializer_list<int> v)
{
    std::string s = "engine: tone " + std::to_string(i);
    for (int x : v)
        s += " " + std::to_string(x);
    return s + "\n";
}

} // namespace

TEST_F(ToneTest, NineRecordsReachTheEngineWithTheirDefaults)
{
    struct Case {
        bool phone;
        std::vector<std::string> lines;
    } cases[] = {
        {false,
         {ToneLine(0, {350, 130, 440, 130, 100, 0, 0, 0, 0, 0}),
          ToneLine(1, {440, 190, 480, 190, 200, 400, 0, 0, 0, 0}),
          ToneLine(2, {480, 240, 620, 240, 50, 50, 0, 0, 0, 0}),
          ToneLine(3, {425, 100, 425, 100, 25, 25, 0, 0, 0, 0}),
          ToneLine(4, {350, 110, 440, 110, 10, 10, 10, 10, 10, 10}),
          ToneLine(5, {440, 130, 440, 130, 30, 1000, 30, 1000, 0, 0}),
          ToneLine(6, {2130, 130, 2750, 130, 10, 0, 0, 0, 0, 0}),
          ToneLine(7, {350, 130, 440, 130, 10, 10, 0, 0, 0, 0}),
          ToneLine(8, {450, 130, 450, 130, 100, 0, 0, 0, 0, 0})}},
        {true,
         {ToneLine(0, {350, 130, 440, 130, 100, 0, 0, 0, 0, 0}),
          ToneLine(6, {440, 130, 480, 130, 2000, 4000, 0, 0, 0, 0}),
          ToneLine(7, {350, 130, 440, 130, 10, 10, 0, 0, 0, 0}),
          ToneLine(8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}},
    };
    for (const Case &c : cases) {
        if (c.phone)
            Phone();
        else
            Adapter(Base());
        // Texts that do not parse keep the defaults; a good one is taken.
        CfgCopyText(CfgBuffer.DialTone, "P4000");
        // This text must show up in record 3 as 425 100 425 100 25 25: the lone frequency fills
        // both places, the gain becomes ten times its size without the sign, and 250 ms become 25
        // units of 10 ms.
        CfgCopyText(CfgBuffer.ReorderTone, "f1=425@-10,c=250/250;");
        // A cadence without frequencies. Only the phone case expects it, in record 6 with 2000 and
        // 4000 unscaled; the adapter case expects 2130 and 2750 Hz in that record.
        CfgCopyText(CfgBuffer.DefaultRingCadence, "c=2000/4000;");
        EngineDoubleInstall();
        gMSHooks.CfgSetCallProgressTone = CfgSetCallProgressTone;
        MSTermLibInit();
        std::string log = EngineDoubleLog();
        // The count covers the records that the phone case does not list, so a missing or doubled
        // record fails there too.
        EXPECT_EQ(Count(log, "engine: tone "), 9u);
        for (const std::string &l : c.lines)
            EXPECT_NE(log.find(l), std::string::npos) << c.phone << " " << l << log;
        // Both resets belong inside the loop: the next profile must start up from nothing, not on
        // the terminations and tones of the one before.
        EngineDoubleRemove();
        MSTermResetForTest();
        MSToneResetForTest();
    }
}

TEST_F(ToneTest, DetectorSetUps)
{
    // The return value is the number of records filled, and the longest text used here fills both
    // places.
    Tone_Generator_Config_Data_Struct d[2]{};
    CfgCopyText(CfgBuffer.FXODisTone, "f1=480@-24,f2=620@-24,c=500/500;f1=350,c=250/250;");
    EXPECT_EQ(CfgSetDetectDisTone(d), 2);
    EXPECT_EQ(d[0].Frequency2, 620);
    EXPECT_EQ(d[1].Frequency1, 350);
    EXPECT_EQ(d[1].On_Period1, 25);
    // The first part does not parse and is passed over without using up a place, so the good part
    // lands in d[0] and the count is 1.
    CfgCopyText(CfgBuffer.FXODisTone, "nothing;f1=425@-10,c=300/300;");
    // Cleared so that the 425 checked below cannot be mistaken for something left from the first
    // text, which put 480 here.
    d[0] = {};
    EXPECT_EQ(CfgSetDetectDisTone(d), 1);
    EXPECT_EQ(d[0].Frequency1, 425);
    CfgBuffer.FXODisTone[0] = '\0';
    EXPECT_EQ(CfgSetDetectDisTone(d), 0);

    // An adapter without an FXO port needs no alert-signal detection.
    Adapter(Base());
    // Set to 0 first, so that 0xFFFF afterwards proves the call wrote it. The cleared d[0] shows
    // in the same way that no record was filled in.
    FxoDTASIndex = 0;
    d[0] = {};
    CfgSetDetectDTAS(d);
    EXPECT_EQ(FxoDTASIndex, 0xFFFF);
    EXPECT_EQ(d[0].Frequency1, 0);
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_FXO_GATEWAY_4;
    p.isPhone = 0;
    BuildProfileSetForTest(p);
    // With an FXO gateway profile, an active account and caller ID scheme 2, the call fills in the
    // 2130 and 2750 Hz pair and points FxoDTASIndex at 0.
    CfgBuffer.AccountActive[0] = 1;
    CfgBuffer.CallerIDScheme[0] = 2;
    CfgSetDetectDTAS(d);
    EXPECT_EQ(FxoDTASIndex, 0);
    EXPECT_EQ(d[0].Frequency1, 2130);
    EXPECT_EQ(d[0].Frequency2, 2750);
    EXPECT_EQ(d[0].Gain1 + d[0].Gain2, 0);
    EXPECT_EQ(d[0].On_Period1, 10);
    // CfgBuffer is global and SetUp clears only the tone texts, so these two fields are put back
    // by hand.
    CfgBuffer.AccountActive[0] = 0;
    CfgBuffer.CallerIDScheme[0] = 0;
}

namespace
{

// A ring file: the length word, then the given bytes at their offsets.
std::vector<unsigned char> RingFile(size_t size, uint32_t words)
{
    // The size must be at least 512, because the header up to that offset is written without a
    // check. The 0x55 bytes after it are the sound.
    std::vector<unsigned char> f(size, 0x55);
    // The length goes in with the highest byte first and counts 16-bit words: 1535 is stored as 00
    // 00 05 FF and means 3070 bytes.
    for (int i = 0; i < 4; ++i)
        f[static_cast<size_t>(i)] = static_cast<unsigned char>(words >> (24 - 8 * i));
    for (size_t i = 4; i < 512; ++i)
        f[i] = 0;
    return f;
}
// Stores a byte offset as a 16-bit count of words, high byte first: 29000 becomes 14500, stored as
// 38 A4. An odd offset would lose its last bit, and one above 131070 does not fit.
void Word(std::vector<unsigned char> &f, size_t at, uint32_t bytes)
{
    f[at] = static_cast<unsigned char>(bytes / 2 >> 8);
    f[at + 1] = static_cast<unsigned char>(bytes / 2);
}
void Put(const TempDevRoot &root, unsigned ring, const std::vector<unsigned char> &f)
{
    // Rings 1 to 3 lie in /etc_ro and the later ones in /zvfs. The stream is a temporary, so the
    // file is closed and complete when Put returns and can be loaded at once.
    auto path = root.file(ring <= 3 ? "/etc_ro/ring" + std::to_string(ring) + ".bin"
                                    : "/zvfs/ring" + std::to_string(ring) + ".bin");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(f.data()), static_cast<std::streamsize>(f.size()));
}

} // namespace

TEST_F(ToneTest, RingFilesOnPhones)
{
    TempDevRoot root;
    Phone();
    // Ring n is tone 89 + n, so this is tone 90. It is refused for its length word although the
    // file itself has 4000 bytes.
    Put(root, 1, RingFile(4000, 1535));
    // 0x20000 words are 262144 bytes, far more than the file holds. The 65536 bytes read count
    // instead, and less the 512 of header they leave 65024.
    Put(root, 2, RingFile(65536, 0x20000));
    auto g729 = RingFile(8000, 4000);
    // A value other than 0 in this header byte makes the ring G.729, codec 18, counted in packets
    // of 20 bytes: 7488 / 20 gives 374.
    g729[42] = 1;
    Put(root, 3, g729);
    MSToneLibInit();
    EXPECT_EQ(MSToneInitStatus, 1);
    EXPECT_EQ(MSToneInfo[90].ToneLoadInfo, 0); // length word 1535
    EXPECT_EQ(MSToneInfo[91].ToneLoadInfo, 1);
    EXPECT_EQ(MSToneInfo[91].FileLen, 65024u);
    EXPECT_EQ(MSToneInfo[91].Packets, 65024 / 160);
    EXPECT_EQ(MSToneInfo[91].CodecType, 0);
    EXPECT_EQ(MSToneInfo[92].CodecType, 18);
    EXPECT_EQ(MSToneInfo[92].Packets, (8000 - 512) / 20);
    EXPECT_NE(Out().find("######### Read Ring2 file len 65536\nMS: ToneId 91 Load OK\n"), std::string::npos);
    EXPECT_NE(Out().find("Read Ring File: Open ring file /zvfs/ring8.bin fail! fd -1 \n"), std::string::npos);
    // This is the highest loaded ring, not how many are loaded: ring 1 was refused, so only two of
    // the first three are there.
    EXPECT_EQ(MSGetMaxLoadedRingIndex(), 3);
    // 65024 bytes hold 406 whole packets of 20 ms, which makes 8120 ms. A tone that is not loaded
    // gives -1.
    EXPECT_EQ(MSToneTimeLen(91), (65024 / 160) * 20);
    EXPECT_EQ(MSToneTimeLen(90), -1);

    // Each of bytes 40..42 marks G.729; the length word beyond the file
    // gives the bytes read.
    for (size_t at : {40, 41, 42}) {
        auto f = RingFile(3000, 1600);
        f[at] = 0x80;
        Put(root, 4, f);
        ASSERT_EQ(GetRingToneInfo(93), 0);
        EXPECT_EQ(MSToneInfo[93].CodecType, 18) << at;
        EXPECT_EQ(MSToneInfo[93].FileLen, 3000u - 512) << at;
    }
    // Tone 97 is ring 8, the last one, so 98 is the first id past the rings.
    EXPECT_EQ(GetRingToneInfo(98), -1);
    EXPECT_EQ(GetRingToneInfo(100), -1);

    for (unsigned r = 1; r <= 8; ++r)
        Put(root, r, RingFile(4000, 2000));
    MSToneLibInit();
    EXPECT_EQ(MSGetMaxLoadedRingIndex(), 8);
    // Neither update may lower the highest index, which has to stay at 8.
    MSUpdateRingToneInfo(3);
    MSUpdateRingToneInfo(9);
    EXPECT_EQ(MSGetMaxLoadedRingIndex(), 8);
}

TEST_F(ToneTest, DigitToneFiles)
{
    TempDevRoot root;
    Phone();
    auto f = RingFile(30000, 15000);
    // Copied to offset 38, the mark puts a 1 into byte 41, which in a plain ring file would mean
    // G.729. With the mark the ring is expected as codec 0 all the same.
    const unsigned char mark[4] = {0x00, 0xC8, 0x00, 0x01};
    std::copy(mark, mark + 4, f.begin() + 38);
    // Eleven offsets follow one another from 258 to 298. A digit tone ends where the next one
    // starts, so digit 0 runs from 1024 to 2624, and the eleventh offset, 17024, both ends digit 9
    // and starts the ring.
    for (unsigned k = 0; k <= 10; ++k) // digit starts, then the ring's own start
        Word(f, 258 + 4 * k, 1024 + 1600 * k);
    // The twelfth offset is the end of the ring, which leaves it 29000 - 17024 = 11976 bytes.
    Word(f, 302, 29000);
    Put(root, 5, f);
    MSToneLibInit();
    ASSERT_EQ(MSToneInfo[94].ToneLoadInfo, 1);
    EXPECT_EQ(MSToneInfo[94].FileLen, 29000u - (1024 + 16000));
    EXPECT_EQ(MSToneInfo[94].CodecType, 0);
    for (unsigned k = 0; k < 10; ++k) {
        EXPECT_EQ(MSToneInfo[k].ToneLoadInfo, 1) << k;
        EXPECT_EQ(MSToneInfo[k].FileLen, 1600u) << k;
        EXPECT_EQ(MSToneInfo[k].Packets, 10) << k;
    }
    EXPECT_EQ(ReportCallId_RingIndex, 94);

    // A ring stretch past the bytes read refuses the file; a digit tone
    // past them ends the digit list there.
    MSToneResetForTest();
    // The ring would end at 29000, past the 28000 bytes left. The ten digit tones would still fit,
    // yet none of them may be loaded from a refused file.
    f.resize(28000);
    Put(root, 5, f);
    EXPECT_EQ(GetRingToneInfo(94), -1);
    EXPECT_EQ(MSToneInfo[94].ToneLoadInfo, 0);
    EXPECT_EQ(MSToneInfo[0].ToneLoadInfo, 0);
    f = RingFile(30000, 15000);
    std::copy(mark, mark + 4, f.begin() + 38);
    for (unsigned k = 0; k <= 10; ++k)
        Word(f, 258 + 4 * k, 1024 + 1600 * k);
    Word(f, 258 + 4 * 4, 40000); // tone 3 ends beyond the file, tone 4 starts there
    Word(f, 302, 29000);
    Put(root, 5, f);
    // Without this reset, the digit tones loaded earlier could hide a list that ended too soon or
    // too late.
    MSToneResetForTest();
    ASSERT_EQ(GetRingToneInfo(94), 0);
    EXPECT_EQ(MSToneInfo[2].ToneLoadInfo, 1);
    EXPECT_EQ(MSToneInfo[3].ToneLoadInfo, 0);
    EXPECT_EQ(MSToneInfo[4].ToneLoadInfo, 0);
}

TEST_F(ToneTest, RequestsAndRefusals)
{
    Adapter(Base());
    MSTermLibInit();
    MSTermStruct *t = MSTerm[0];
    Sound(5, 1600);
    Sound(7, 1600);
    // The count of 1 shows that id 200 ends the list: sound 7 is loaded but comes after it and is
    // not taken.
    EXPECT_EQ(Play(Req(t->Tid, {5, 200, 7})), 0);
    EXPECT_EQ(MSlstCount(&t->MSToneAttr.CombineList), 1);
    EXPECT_EQ(t->Function, MS_FUNC_TONE);
    EXPECT_EQ(t->State, 5);
    EXPECT_EQ(Play(Req(t->Tid, {5})), 1); // already playing
    PLAYTONE stop = Req(t->Tid, {});
    PLAYTONEACK ack{};
    MSStopToneCallBack(&stop, &ack);
    EXPECT_EQ(ack.Result, 0);
    EXPECT_EQ(MSlstCount(&MSToneIdleList), 20);
    // The first stop gave the player back to the idle list, so a second one finds nothing to stop
    // and answers 1.
    MSStopToneCallBack(&stop, &ack);
    EXPECT_EQ(ack.Result, 1);

    // Refused requests change nothing.
    MSTermStruct *u = MSTerm[1];
    u->Function = MS_FUNC_VOICE;
    // In turn: a sound that is not loaded, an id without a sound, an empty list, a repeat count of
    // 0, and a termination that does not exist.
    const PLAYTONE refused[] = {Req(u->Tid, {6}), Req(u->Tid, {100}), Req(u->Tid, {}),
                                Req(u->Tid, {5}, 0, 0, 0), Req(0x12345, {5})};
    for (const PLAYTONE &r : refused) {
        EXPECT_EQ(Play(r), 1);
        EXPECT_EQ(u->Function, MS_FUNC_VOICE);
        EXPECT_EQ(u->MSToneAttr.PlayFlag, 0);
        EXPECT_EQ(MSlstCount(&MSToneIdleList), 20);
    }
    // Id 0 stands as 0xFFFF.
    Sound(0, 1600);
    // Two entries and not more: the zeros behind them end the list, although sound 0 is loaded.
    EXPECT_EQ(Play(Req(u->Tid, {0xFFFF, 5})), 0);
    EXPECT_EQ(MSlstCount(&u->MSToneAttr.CombineList), 2);
    ResetToneTermObj(u);
    u->Function = MS_FUNC_VOICE;

    // At most 20 players.
    std::vector<NODE *> taken;
    // Emptying the idle list by hand stands for 20 busy players. The nodes are kept so that they
    // can go back.
    while (MSlstCount(&MSToneIdleList) > 0)
        taken.push_back(MSlstGet(&MSToneIdleList));
    EXPECT_EQ(taken.size(), 20u);
    EXPECT_EQ(Play(Req(u->Tid, {5})), 1);
    EXPECT_EQ(u->Function, MS_FUNC_VOICE);
    MSlstAdd(&MSToneIdleList, taken.back());
    EXPECT_EQ(Play(Req(u->Tid, {5})), 0);
    ResetToneTermObj(u);
    // The last node is left out because it is back already: it was added above, used by the
    // accepted request and freed by ResetToneTermObj. Adding it twice would corrupt the linked
    // list.
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        MSlstAdd(&MSToneIdleList, taken[i]);

    // A library that is not ready plays nothing.
    MSToneInitStatus = 0;
    EXPECT_EQ(Play(Req(u->Tid, {5})), 1);
}

TEST_F(ToneTest, StepsPaceLimitAndRepeat)
{
    Adapter(Base());
    EngineDoubleInstall();
    MSTermLibInit();
    MSTermStruct *t = MSTerm[0];
    MSDspSetSendRev(0);
    // PCMU: a step (two frames) every 20 ms; G.723: one (three frames) every 30 ms.
    struct Case {
        // PCMU makes 5 steps of two frames in 10 scans, so 10 frames and 100 ms. G.723 makes 3
        // steps of three frames in 9 scans, so 9 frames and 90 ms.
        uint16_t codec;
        int scans, frames;
        uint32_t ms;
    } cases[] = {{0, 10, 10, 100}, {4, 9, 9, 90}};
    for (const Case &c : cases) {
        MSToneResetForTest();
        MSToneLibInit();
        // Frames from the round before would otherwise be counted by Queued.
        AbortIniOutList(GetPhyDspChnObj(0));
        Sound(5, 16000, c.codec);
        ASSERT_EQ(Play(Req(t->Tid, {5})), 0);
        Scan(c.scans);
        EXPECT_EQ(Queued(), c.frames) << c.codec;
        EXPECT_EQ(t->MSToneAttr.PlayInfo.PlayingTime, c.ms) << c.codec;
        ResetToneTermObj(t);
    }
    // Two players on one channel both step every 20 ms.
    MSToneResetForTest();
    MSToneLibInit();
    AbortIniOutList(GetPhyDspChnObj(0));
    Sound(5, 16000);
    ASSERT_EQ(Play(Req(t->Tid, {5})), 0);
    ASSERT_EQ(Play(Req(MSTerm[1]->Tid, {5})), 0);
    Scan(10);
    EXPECT_EQ(t->MSToneAttr.PlayInfo.PlayingTime, 100u);
    EXPECT_EQ(MSTerm[1]->MSToneAttr.PlayInfo.PlayingTime, 100u);
    ResetToneTermObj(t);
    ResetToneTermObj(MSTerm[1]);

    // The local frames are the sound, decoded.
    MSToneResetForTest();
    MSToneLibInit();
    AbortIniOutList(GetPhyDspChnObj(0));
    Sound(5, 1600);
    ASSERT_EQ(Play(Req(t->Tid, {5})), 0);
    // Two scans make one step, enough to queue the first frames.
    Scan(2);
    auto *first = reinterpret_cast<DspBufNodeStruct *>(MSlstFirst(&GetPhyDspChnObj(0)->DSPOutBusyList));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->buffer[3], EngineDoubleUlawToLinear(data_[5][3]));
    ResetToneTermObj(t);

    // playTime 100 ms: five steps, then finished; the player stays listed.
    Sound(5, 16000);
    // After 20 scans, 200 ms, the limit is long past. The player is not freed by it, so it must be
    // reset before the next request, which would be refused as already playing.
    ASSERT_EQ(Play(Req(t->Tid, {5}, 0, 100)), 0);
    Scan(20);
    EXPECT_EQ(t->MSToneAttr.PlayFlag, 1);
    EXPECT_EQ(t->MSToneAttr.PlayInfo.PlayingGuage, 136);
    EXPECT_EQ(MSlstCount(&MSTonePlayList), 1);
    ResetToneTermObj(t);

    // Two sounds of two steps, twice: eight steps, then the player is free.
    Sound(5, 320);
    Sound(7, 320);
    ASSERT_EQ(Play(Req(t->Tid, {5, 7}, 0, 0xFFFF, 2)), 0);
    Scan(14);
    EXPECT_EQ(t->MSToneAttr.PlayFlag, 2);
    Scan(2);
    EXPECT_EQ(t->MSToneAttr.PlayFlag, 0);
    EXPECT_EQ(MSlstCount(&MSToneIdleList), 20);

    // A sound reloaded shorter under its player ends at its new length.
    Sound(5, 16000);
    ASSERT_EQ(Play(Req(t->Tid, {5}, 0, 0xFFFF, 1)), 0);
    // Three steps have played 480 bytes, so the new length of 320 already lies behind the player.
    // The next step must notice that and end the sound instead of reading on.
    Scan(6);
    MSToneInfo[5].FileLen = 320;
    MSToneInfo[5].Packets = 2;
    Scan(2);
    EXPECT_EQ(t->MSToneAttr.PlayFlag, 0);
}

TEST_F(ToneTest, RingAndPromptRequests)
{
    Adapter(Base());
    MSTermLibInit();
    MSTermStruct *t = MSTerm[0];
    Sound(92, 1600);
    t->Function = MS_FUNC_VOICE;
    // In these lists 0xFFFF is the end mark and 0 is a real sound, the reverse of PLAYTONE. The
    // request swaps them, which is why the prompt with id 0 is checked as 0xFFFF further down.
    const uint16_t ring[18] = {92, 0xFFFF};
    EXPECT_EQ(MSReqPlayRingTone(t->Tid, ring), 0);
    EXPECT_EQ(t->MSToneAttr.PlayReq.times, 255);
    EXPECT_EQ(GetDspChnObj(0)->PlayToneFlag, 1);
    EXPECT_EQ(t->Function, MS_FUNC_TONE);
    EXPECT_EQ(MSReqStopRingTone(t->Tid), 0);
    EXPECT_EQ(t->Function, MS_FUNC_VOICE);
    EXPECT_EQ(MSReqStopRingTone(0), -1);
    EXPECT_NE(Out().find("MS: tid " + std::to_string(t->Tid) + " Req Play RingTone\nMS: tid " +
                         std::to_string(t->Tid) + " Req Stop RingTone\n"),
              std::string::npos);
    EXPECT_NE(Out().find("MS: tid 0 Req Stop RingTone\n"), std::string::npos);
    EXPECT_EQ(MSReqStopCfgTone(t->Tid), -1);

    // A prompt played once ends by itself; stopping it then still gives the
    // termination its voice back.
    Sound(0, 320);
    const uint16_t prompt[18] = {0, 0xFFFF};
    EXPECT_EQ(MSReqPlayCfgTone(t->Tid, prompt), 0);
    EXPECT_EQ(t->MSToneAttr.PlayReq.audioId[0], 0xFFFF);
    EXPECT_EQ(t->MSToneAttr.PlayReq.times, 1);
    // 320 bytes are two steps, so four scans play the prompt to its end.
    Scan(4);
    EXPECT_EQ(t->MSToneAttr.PlayFlag, 0);
    // Nothing is playing any more, hence -1, but the call still has to set Function back to voice.
    EXPECT_EQ(MSReqStopCfgTone(t->Tid), -1);
    EXPECT_EQ(t->Function, MS_FUNC_VOICE);
    const uint16_t none[18] = {6, 0xFFFF};
    EXPECT_EQ(MSReqPlayCfgTone(t->Tid, none), -1);
    EXPECT_EQ(MSReqPlayCfgTone(0x777, prompt), -1);

    ClearOut();
    EXPECT_EQ(MSReqStopCfgTone2Net(0), 0);
    EXPECT_EQ(Out(), "MS: Chn 0 Stop Tone2Net\n");
}

TEST_F(ToneTest, TowardsTheNetworkAtTheTerminationsInterval)
{
    struct Case {
        uint16_t codec;
        bool sent;
    } cases[] = {{0, true}, {9, false}};
    // The sound is PCMU in both cases. With codec 9 on the termination nothing may be sent, yet
    // the player advances just as far, as the same PlayingGuage shows.
    for (const Case &c : cases) {
        Adapter(Base());
        uint16_t peer = Peer();
        EngineDoubleInstall();
        gMSHooks.MSToneLibInit = MSToneLibInit;
        MSTermStruct *t = Connect(peer, c.codec, 2);
        Sound(5, 16000, 0, 0x20);
        ASSERT_EQ(Play(Req(t->Tid, {5}, 1)), 0);
        Scan(12);
        EXPECT_EQ(t->MSToneAttr.PlayInfo.PlayingGuage, 102);
        std::vector<unsigned char> got = Receive();
        if (!c.sent) {
            EXPECT_TRUE(got.empty());
        } else {
            // 12 bytes of RTP header and 160 bytes of PCMU, which is 20 ms of sound. Payload type
            // 0 is PCMU.
            ASSERT_EQ(got.size(), 172u);
            EXPECT_EQ(got[1] & 0x7F, 0);
            EXPECT_TRUE(std::equal(got.begin() + 12, got.end(), data_[5].begin()));
            EXPECT_EQ(t->dwSendPackets, 4); // 120 ms of sound waited, one packet a 20 ms
        }
        close(peer_);
        // The closed descriptor's number may be given out again, so it must not be kept in peer_.
        peer_ = -1;
        EngineDoubleRemove();
        MSTermResetForTest();
        MSToneResetForTest();
    }
}
