// The line and keypad scan on the module and under FXS and phone profiles.
#include "l2_fixture.h"

#include "Cfg/CfgRecord.h"
#include "PSTN/l2_ops.h"
#include "RTOS/oss/oss_timer.h"

#include <cstring>

using namespace l2_test;

// Presses each key for 100 ms and checks the text, event, line and tick of its report. The BLF
// lines in the table interleave: BLF_1 to BLF_10 take the even lines and BLF_11 to BLF_20 the odd
// ones, so BLF_10 is 2 * 9 = 18 and BLF_11 is 1.
TEST_F(LineUnitTest, ModuleKeysReachTheLinkOnceFiftyMillisecondsAfterTheRelease)
{
    Start();
    struct {
        std::uint32_t raw;
        const char *text;
        WORD16 event;
        WORD16 line;
    } table[] = {{0x210, "Dial BLF_1\n", 4611, 0},   {0x41, "Dial BLF_11\n", 4611, 1},
                 {0x101, "Dial BLF_10\n", 4611, 18}, {0x88, "Dial BLF_20\n", 4611, 19},
                 {0x90, "Dial RIGHT\n", 281, 11},    {0xA0, "Dial LEFT\n", 280, 10}};
    std::size_t seen = 0;
    for (const auto &c : table) {
        SCOPED_TRACE(c.text);
        ClearOut();
        Key(c.raw, 100);
        Key(0, 100);
        // Key only queues the level and the time passes in Ticks. A press of 100 ms lasts 10 ticks
        // of 10 ms, so the release comes 10 ticks from now.
        WORD32 released = OSS_TestTicks() + 10;
        Ticks(20);
        EXPECT_EQ(Out(), c.text);
        auto got = Got(kExpM);
        ASSERT_EQ(got.size(), seen + 1);
        EXPECT_EQ(got.back().event, c.event);
        EXPECT_EQ(got.back().data, Phy(0, c.line));
        // Five ticks of 10 ms are the 50 ms for which the release must last.
        EXPECT_EQ(got.back().tick, released + 5);
        ++seen;
    }
    EXPECT_TRUE(Got(kLcm).empty());
}

// In test mode the key goes out as event 389 to kLcm, with the same line number as in normal use,
// and the link gets nothing.
TEST_F(LineUnitTest, TestModeSendsModuleKeysToTheScreenOnly)
{
    gL2Hooks.test_mode = [] { return 1; };
    Start();
    Key(0x41, 50);
    Ticks(20);
    auto got = Got(kLcm);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 389);
    EXPECT_EQ(got[0].data, Phy(0, 1));
    EXPECT_TRUE(Got(kExpM).empty());
}

TEST_F(LineUnitTest, ASecondKeyCancelsTheHeldOneAndUnknownValuesAreNoKey)
{
    Start();
    // The second key follows without a release, so the first is dropped unreported. The unknown
    // value 0x300 then counts as the release of the second, and BLF_2 is the one key reported.
    Key(0x210, 100);
    Key(0x208, 100); // no gap
    Key(0x300, 100); // not a key
    // The queued levels last 30 ticks; the other ten leave room for the 50 ms after the release.
    Ticks(40);
    EXPECT_EQ(Out(), "Dial BLF_2\n");
    ASSERT_EQ(Got(kExpM).size(), 1u);
    EXPECT_EQ(Got(kExpM)[0].data, Phy(0, 2));
}

TEST_F(LineUnitTest, KeyCombinationsGoToTheScreenAndTheLineProcess)
{
    Start();
    // A combination is sent without data. The line process takes it as channel 0 and logs it as
    // unknown, which proves that it arrived there.
    Key(0x399, 50);
    Ticks(20);
    auto lcm = Got(kLcm);
    ASSERT_EQ(lcm.size(), 1u);
    EXPECT_EQ(lcm[0].event, 512);
    EXPECT_EQ(lcm[0].len, 0);
    EXPECT_NE(Out().find("Mult Press 01\n"), std::string::npos);
    EXPECT_NE(Out().find("FXSCall:Chn 0 Event 512, Unkown CallState 0x0\n"), std::string::npos);
    ClearOut();
    Key(0x38D, 50);
    Ticks(20);
    EXPECT_EQ(Got(kLcm).size(), 1u); // 514 has no screen copy
    EXPECT_NE(Out().find("Mult Press 03\n"), std::string::npos);
    EXPECT_NE(Out().find("FXSCall:Chn 0 Event 514, Unkown CallState 0x0\n"), std::string::npos);
}

TEST_F(LineUnitTest, NothingIsScannedBeforeTheLineProcessStarted)
{
    // The keypad is set up by hand and the scan called directly, so the only thing lacking is the
    // start of the line process, which raises PSTNCanScanFlag.
    init_keypad();
    Key(0x210, 50);
    PSTNStatusScan();
    for (int i = 0; i < 20; ++i)
        PSTNStatusScan();
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(FxsScanFlag, 0u);
}

// A one-port FXS adapter whose hook the test moves by hand. A flash lasts from 100 to 800 ms,
// which is 10 to 80 scans of 10 ms.
class FxsLineTest : public LineUnitTest
{
  protected:
    void SetUp() override
    {
        LineUnitTest::SetUp();
        // Profile, device file and flash limits have to be in place before Start, because the
        // limits are turned into scan counts there.
        Profile(DEVICE_TYPE_FXS_ADAPTER_1_A, 1);
        std::ofstream(root_->file("/dev/pcm0")) << "cx20709";
        for (int p = 0; p < 8; ++p) {
            CfgBuffer.HookFlashMaxMs[p] = 800;
            CfgBuffer.HookFlashMinMs[p] = 100;
        }
        Start(true);
    }
    // The hook for n ticks.
    void Hook(int off, WORD32 ticks)
    {
        // The level changes between ticks, so the next tick takes the first sample of it.
        host::board_set_hook(off);
        Ticks(ticks);
    }
    // Lists everything the line process has received since the start, so callers compare running
    // totals.
    std::vector<std::pair<WORD16, WORD32>> Events()
    {
        std::vector<std::pair<WORD16, WORD32>> out;
        for (const OssTestMsg &m : Got(kLine))
            out.emplace_back(m.event, m.tick);
        return out;
    }
};

TEST_F(FxsLineTest, HookChangesAreReportedAfterTheFlashMaximumAndShortOnesAsFlash)
{
    // The next tick takes the first sample, so the 80th falls at t0 + 79. The flash and the
    // on-hook below are counted the same way.
    WORD32 t0 = OSS_TestTicks() + 1;
    Hook(1, 100); // off-hook: reported with its 80th sample
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].first, 256);
    EXPECT_EQ(Events()[0].second, t0 + 79);
    EXPECT_NE(Out().find("FXS Chn 0  Off Hook, tick "), std::string::npos);

    Hook(0, 5); // 50 ms: nothing
    Hook(1, 100);
    EXPECT_EQ(Events().size(), 1u);

    Hook(0, 50); // 500 ms: one flash, 800 ms after the hook came back
    WORD32 back = OSS_TestTicks() + 1;
    Hook(1, 100);
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[1].first, 265);
    EXPECT_EQ(Events()[1].second, back + 79);
    EXPECT_NE(Out().find("FXS Chn 0 Flash\n"), std::string::npos);

    WORD32 began = OSS_TestTicks() + 1;
    Hook(0, 100); // 900 ms and more: on-hook 800 ms after it began
    ASSERT_EQ(Events().size(), 3u);
    EXPECT_EQ(Events()[2].first, 290);
    EXPECT_EQ(Events()[2].second, began + 79);
    EXPECT_NE(Out().find("FXS Chn 0 On Hook, tick "), std::string::npos);
}

TEST_F(FxsLineTest, TenPulsesDialZeroAndALongBreakGoesToTheHookScan)
{
    // Off-hook must be reported first. It is message 0, which leaves the digit as message 1.
    Hook(1, 100);
    ReqPulseDnDetect(0);
    for (int pulse = 0; pulse < 10; ++pulse) {
        Hook(0, 6); // break of 60 ms
        Hook(1, 4); // make of 40 ms
    }
    Hook(1, 20); // end of the digit
    auto got = Got(kLine);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event, 20);
    // As 16-bit words this is 0, 0, 0, 100: ten pulses are sent as the digit 0, not as 10.
    EXPECT_EQ(got[1].data, (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 100, 0}));
    EXPECT_NE(Out().find("Pulse Number-0\n"), std::string::npos);

    Hook(0, 9); // 90 ms: not a pulse
    EXPECT_EQ(PulseDnFlag[0], 255);
    EXPECT_EQ(ZIfChnState[0].CNT, 10); // the hook scan took over at 9 and counted this scan
}

TEST_F(FxsLineTest, AFailedHookReadChangesNothing)
{
    Hook(1, 100);
    host::dev_close(pcm_fd); // the device gone: the chip's hook read gives -1, 255 in the low byte
    // Marks the device as closed, so that no later read uses a descriptor number that may be given
    // out again.
    pcm_fd = -1;
    // More than twice the 80 samples needed, so a failed read taken for on-hook would have been
    // reported by now.
    Ticks(200);
    EXPECT_EQ(Got(kLine).size(), 1u);
    EXPECT_EQ(WebGetHookStatus(0), 1);
}

// Calls the key sequence check directly with pairs of key and hold time in units of 10 ms; key 11
// is pound. At 800, exactly eight seconds, nothing happens, and 801 restores. The sequence must be
// exact: a 4 among the fives or a fourth five spoils it.
TEST(KeyFactoryReset, ThreeFivesThenPoundHeldMoreThanEightSeconds)
{
    TempDevRoot root("zvf", {"tmp", "zvcfg"});
    LogCapture log;
    struct {
        std::vector<std::pair<WORD16, WORD16>> keys;
        bool restores;
    } table[] = {{{{5, 3}, {5, 3}, {5, 3}, {11, 801}}, true},
                 {{{5, 3}, {5, 3}, {5, 3}, {11, 800}}, false},
                 {{{5, 3}, {4, 3}, {5, 3}, {5, 3}, {11, 900}}, false},
                 {{{5, 3}, {5, 3}, {5, 3}, {5, 3}, {11, 900}}, false}};
    for (const auto &c : table) {
        LogCapture::Clear();
        for (auto [key, held] : c.keys)
            KeyFactoryResetPro(key, held);
        KeyFactoryResetPro(0xFFFF, 1); // leaves the sequence at its start
        EXPECT_EQ(LogCapture::InOneLine("Restore factory"), c.restores);
    }
}

TEST_F(LineUnitTest, MaintenanceWordRunsOnceAfterThirtySecondsAndTheCallTestCycles)
{
    std::ofstream(root_->file("/dev/pcm0")) << "nochip";
    std::strcpy(CfgBuffer.OffhookAutoDial[0], "restartpcm");
    Start(true);
    // 3000 ticks are 30 seconds, at which the word must not have run yet; it runs within the next
    // 100 ticks.
    Ticks(3000);
    EXPECT_EQ(Out().find("do_call_test"), std::string::npos);
    Ticks(100);
    EXPECT_EQ(Out(), "do_call_test: Flag:4\n######restart pcm only, ret 0\n");
    // The word is erased once it has run, which keeps the next 300 ticks from running it again.
    EXPECT_EQ(CfgBuffer.OffhookAutoDial[0][0], '\0');
    Ticks(300);
    EXPECT_EQ(Count("do_call_test"), 1u);

    std::strcpy(CfgBuffer.OffhookAutoDial[0], "test1000");
    ClearOut();
    // The transcripts keep growing, so the call test is measured from here: two messages a cycle
    // to each process make four.
    std::size_t line0 = Got(kLine).size(), lcm0 = Got(kLcm).size();
    Ticks(600); // two cycles of three seconds
    EXPECT_EQ(Got(kLine).size() - line0, 4u);
    EXPECT_EQ(Got(kLcm).size() - lcm0, 4u);
    EXPECT_EQ(Got(kLine).back().event, 266);
    EXPECT_EQ(Got(kLine).back().data, Phy(0, 0));
    EXPECT_EQ(Count("######### It has done call test 1\n"), 1u);
    EXPECT_EQ(Count("######### It has done call test 2\n"), 1u);
    // The configuration is global; a word left in it could start the call test in a later test.
    std::memset(CfgBuffer.OffhookAutoDial[0], 0, sizeof CfgBuffer.OffhookAutoDial[0]);
}

TEST_F(LineUnitTest, GatewaysScanHalfTheirChannelsEachTickWithTheLongerDivisor)
{
    Profile(DEVICE_TYPE_FXS_GATEWAY_4, 4);
    std::ofstream(root_->file("/dev/pcm0")) << "cx20709";
    for (int p = 0; p < 8; ++p)
        CfgBuffer.HookFlashMaxMs[p] = 800;
    Start(true);
    // Each channel is scanned every second tick, so 800 ms is 800 / 20 = 40 scans instead of 80.
    ASSERT_EQ(ZIfChnState[0].HookFlashMax10Ms, 40); // 800 ms in scans of 20 ms
    host::board_set_hook(1);                        // one hook source: every channel goes off-hook
    auto channels = [] {
        std::vector<WORD16> out;
        for (const OssTestMsg &m : Got(kLine))
            out.push_back(static_cast<WORD16>(m.data[0]));
        return out;
    };
    // After 78 ticks each channel has had 39 scans. Tick 79 brings the 40th for channels 0 and 1,
    // tick 80 for channels 2 and 3.
    Ticks(78);
    EXPECT_TRUE(channels().empty());
    Ticks(1); // channels 0 and 1 on odd ticks: their 40th scan
    EXPECT_EQ(channels(), (std::vector<WORD16>{0, 1}));
    Ticks(1); // channels 2 and 3 on even ticks
    EXPECT_EQ(channels(), (std::vector<WORD16>{0, 1, 2, 3}));
}

// A line made idle stops the timers its record names: a caller-ID timer
// left running fired later into the idle line.
TEST_F(LineUnitTest, LineInitStopsTheTimersItsRecordNames)
{
    Start(true);
    LineCallDataST &l = ChnCallData[0].LineData[0];
    // Other timers may be running already, so only the difference is compared.
    const WORD32 before = OSS_RunningTimers();
    for (WORD16 *t : {&l.tid_WaitCid, &l.tid_FSK, &l.tid_Ring}) {
        l2::start_timer(*t, 6000, 3, 0);
        // 0xFFFF marks a record without a timer, so another value shows that the timer really
        // started.
        ASSERT_NE(0xFFFF, *t);
    }
    ASSERT_EQ(before + 3, OSS_RunningTimers());
    // No tick runs between the two counts, so the timers cannot have expired; they are gone
    // because this call stopped them.
    LineDataInit(0, 0);
    EXPECT_EQ(before, OSS_RunningTimers());
    // The id has to be cleared as well, or the record would go on naming a timer that no longer
    // runs.
    EXPECT_EQ(0xFFFF, l.tid_WaitCid);
}
