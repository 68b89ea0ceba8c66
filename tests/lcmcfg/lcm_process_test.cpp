// "LCMEntry" as a process: its start, its one-second and 300 ms ticks, the
// auto-test, screen keys back to the processes, and the way through the GUI
// kit's event thread to a window.
#include <chrono>
#include <thread>

#include "PSTN/exp_link.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "gui/gui.h"
#include "lcm_fixture.h"
#include "phone/ext_board.h"

namespace
{

// Runs the real LCMEntry under the OSS test harness, with SIPPro, CallCtlPro, FXSCallPro and
// ExpMPro played by the harness. Tests push messages in with APMsg or step the clock, then look at
// what comes out: GUI messages in the ring, messages in the played processes' transcripts, or, in
// the last test, messages dispatched to a real window. Time moves by explicit ticks, 100 to the
// second, so exact tick numbers can be asserted. The bridge's globals, such as timer_flag and
// MenuAutoTestFlag, are shared with the process and serve as its switches.
class BridgeProcess : public BridgeTest
{
  protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        OSS_TestReset();
        // The entry and the played names have to be in place before OSS_TestStart, which brings
        // the processes up; waiting for idle then lets the power-on handling finish before a test
        // looks at anything.
        gOssProcHooks.LCMEntry = LCMEntry;
        for (const char *n : {"SIPPro", "CallCtlPro", "FXSCallPro", "ExpMPro"})
            OSS_TestPlay(n);
        ASSERT_EQ(OSS_TestStart(), 0u);
        ASSERT_TRUE(OSS_TestWaitIdle());
        GET_PID("LCMEntry", &lcm);
    }
    void TearDown() override
    {
        // Harness first, then the hook table, and last the base class, whose TearDown empties the
        // ring of whatever the process left there.
        OSS_TestReset();
        gOssProcHooks = OssProcHooks{};
        BridgeTest::TearDown();
    }
    // Steps n ticks, taking the ring after each; the GUI numbers with their tick.
    std::vector<std::pair<WORD32, int>> Run(WORD32 n)
    {
        // Draining after every single tick is what ties a message to its tick; one drain after n
        // ticks would stamp them all with the last. Tick numbers run on between calls, so the
        // results of two runs can be joined.
        std::vector<std::pair<WORD32, int>> seen;
        for (WORD32 i = 0; i < n; ++i) {
            OSS_TestStepTicks(1);
            for (const Taken &t : Drain())
                seen.emplace_back(OSS_TestTicks(), t.event);
        }
        return seen;
    }
    static std::vector<WORD32> TicksOf(const std::vector<std::pair<WORD32, int>> &seen, int event)
    {
        std::vector<WORD32> at;
        for (auto [tick, ev] : seen)
            if (ev == event)
                at.push_back(tick);
        return at;
    }
    PID lcm{};
};

TEST_F(BridgeProcess, StartsOnPowerOnAndTicksEverySecond)
{
    EXPECT_NE(Take().find("LCMEntry........\n"), std::string::npos);
    EXPECT_EQ(callPid.pno, 5);
    const WORD32 count0 = LCMData.LCMCount1s; // the first tick was armed at start
    auto seen = Run(300);
    EXPECT_EQ(TicksOf(seen, EV_GUI_SECOND), (std::vector<WORD32>{100, 200, 300}));
    EXPECT_EQ(LCMData.LCMCount1s, count0 + 3);
    EXPECT_TRUE(TicksOf(seen, EV_GUI_TICK).empty()); // no paint yet
}

TEST_F(BridgeProcess, PaintsStartOneScreenTickChain)
{
    timer_flag = 1;
    auto seen = Run(150);
    // Set after tick 150, while the first chain is running. A second chain out of step with it
    // would put ticks in between and break the even spacing of 30 checked below.
    timer_flag = 1; // a second paint
    auto more = Run(150);
    seen.insert(seen.end(), more.begin(), more.end());
    const auto ticks = TicksOf(seen, EV_GUI_TICK);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front(), 110u);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i] - ticks[i - 1], 30u) << i;
    EXPECT_EQ(timer_flag.load(), 0);
}

TEST_F(BridgeProcess, AutoTestReplaysItsScriptUntilOffHook)
{
    MenuAutoTestFlag = 1;
    MenuTestIntervel = 3;
    auto seen = Run(160);
    EXPECT_EQ(MenuAutoTestFlag, 2);
    std::vector<int> script;
    // The one-second message keeps coming during the auto-test and is left out. One round is eight
    // messages, so the ninth, 2070 again, proves the script wrapped.
    for (auto [tick, ev] : seen)
        if (ev != EV_GUI_SECOND && script.size() < 9)
            script.push_back(ev);
    // One message per step while a row repeats, a silent step between rows, then round again.
    EXPECT_EQ(script, (std::vector<int>{2070, 2350, 2049, 2110, 2110, 2060, 2060, 2060, 2070}));
    EXPECT_NE(Take().find("======Menu Loop cnt = 1, Msg cnt ="), std::string::npos);
    // Other messages are dropped while it runs; the off-hook call event ends it.
    ASSERT_EQ(APMsg(467, nullptr, 0, lcm), ROS_OK);
    // Zero-filled, and as long as the length passed with it.
    std::vector<unsigned char> rec(216);
    ASSERT_EQ(APMsg(EV_LCM_CALL_DIALLING_OFFHOOK, rec.data(), 216, lcm), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto after = Drain();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().event, EV_LCM_CALL_DIALLING_OFFHOOK);
    for (const Taken &t : after)
        EXPECT_NE(t.event, 2348);
    EXPECT_EQ(MenuAutoTestFlag, 0);
    EXPECT_NE(Take().find("======Received offhook, Stop menu test=====\n"), std::string::npos);
    MenuTestIntervel = 30;
}

TEST_F(BridgeProcess, ScreenKeysGoBackToTheirProcesses)
{
    int line_status = -1, line = -1;
    gLcmHooks.SendLineStatus = nullptr;
    // A lambda without captures can't use the test's locals but can use statics, so these pointers
    // carry the hook's arguments out to line and line_status.
    static int *s_status, *s_line;
    s_status = &line_status;
    s_line = &line;
    gLcmHooks.SendLineStatus = [](int l, int s) {
        *s_line = l;
        *s_status = s;
    };
    const BYTE acct[4] = {3, 0, 0, 0};
    LCMSendKeyEvent(502, acct);
    const BYTE phy[4] = {0, 0, 2, 0};
    LCMSendKeyEvent(486, phy);
    LCMSendKeyEvent(2311, phy);
    MiniguiSendKeyEvent(480);
    ASSERT_TRUE(OSS_TestWaitIdle());
    PID fxs{}, call{};
    GET_PID("FXSCallPro", &fxs);
    GET_PID("CallCtlPro", &call);
    auto f = OSS_TestTranscript(fxs.pno);
    ASSERT_EQ(f.size(), 4u); // power-on, 502, 486, 480
    EXPECT_EQ(f[1].event, 502);
    // The four account bytes arrive at offset 4 of a 12-byte record, so the 3 is at index 4 and
    // the rest is zero.
    EXPECT_EQ(f[1].data, (std::vector<BYTE>{0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f[2].event, 486);
    EXPECT_EQ(f[2].len, 4);
    EXPECT_EQ(f[3].event, 480);
    // This is the 2 held in byte 2 of phy.
    EXPECT_EQ(line, 2);
    EXPECT_EQ(line_status, 0);
    auto c = OSS_TestTranscript(call.pno);
    // Power-on and 2311: the other keys sent above must not show up here.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].event, 2311);
}

// The window procedure of the way-through test.
std::mutex g_seen_lock;
// Message number and text in order of arrival; hold g_seen_lock to touch it.
std::vector<std::pair<int, std::string>> g_seen;

// Numbers below 2000 are passed on unrecorded, which keeps the loop's own 1999 out of the result.
// A nonzero w is read as NUL-terminated text and copied; zero is noted as "-".
int recording_proc(GUI_HWND hwnd, int message, uintptr_t w, intptr_t l)
{
    if (message >= 2000) {
        std::lock_guard<std::mutex> g(g_seen_lock);
        g_seen.emplace_back(message, w ? std::string(reinterpret_cast<const char *>(w)) : std::string("-"));
    }
    return gui_default_main_win_proc(hwnd, message, w, l);
}

TEST_F(BridgeProcess, MessagesReachTheWindowThroughTheEventThread)
{
    ASSERT_EQ(gui_init(), 0);
    GUI_CREATE_INFO ci{};
    ci.style = GUI_WS_VISIBLE;
    ci.caption = "";
    ci.hosting = GUI_HWND_DESKTOP;
    ci.proc = recording_proc;
    ci.rx = 540;
    ci.by = 960;
    GUI_HWND w = gui_create_main_window(&ci);
    ASSERT_NE(w, 0);
    gui_set_lw_event_source(ZV_GetLWEvent);
    // Length 5 takes in the terminating NUL, which recording_proc needs to read the data as a
    // string.
    ASSERT_EQ(APMsg(EXP_EVENT_UNCONNECT, "lost", 5, lcm), ROS_OK);
    const BYTE phy[4] = {0, 0, 4, 0};
    ASSERT_EQ(APMsg(389, phy, 4, lcm), ROS_OK);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> g(g_seen_lock);
            if (g_seen.size() >= 2)
                break;
        }
        // Gives gui_get_message something to return even when the ring is empty, so the loop gets
        // back to its deadline and count checks.
        gui_post_message(GUI_HWND_DESKTOP, 1999, 0, 0); // wakes the loop
        GUI_MSG m;
        if (!gui_get_message(&m, 0))
            break;
        gui_translate_message(&m);
        gui_dispatch_message(&m);
    }
    // Unhooks the ring from the kit before the window and then the kit itself go away.
    gui_set_lw_event_source(nullptr);
    gui_destroy_main_window(w);
    gui_main_window_thread_cleanup(w);
    gui_term();
    std::lock_guard<std::mutex> g(g_seen_lock);
    EXPECT_EQ(g_seen, (std::vector<std::pair<int, std::string>>{{2500, "lost"}, {2089, "-"}}));
}

} // namespace
