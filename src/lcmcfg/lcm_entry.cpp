// The screen bridge process "LCMEntry": its start, its timers and the table
// that turns each process message into a GUI message.
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>

#include "BSP/board.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "lcmcfg/lcm_bridge.h"
#include "phone/ext_board.h"
#include "phone/lcm_tables.h"

// Carries messages sent to the bridge over to the GUI queue. LCMEntry waits in state 0 for the
// power-on event, has LCMIni set up the queue and the one-second timer, and hands later messages
// to LCMHandler. There the auto-test gate comes first, call messages then go straight out under
// their own number, and the rest need a row in kRoutes. For such a row pass() runs act() before it
// posts, since act() may change the GUI number or drop the message. The periodic ticks go on only
// because handling one arms the next.
PID MiniGuiPid{0, LCM_GUI_PNO};
PID callPid{0, ROS_NULL_PNO};
// 0 is closed, 2 is asked for but not yet armed, 1 is running. LCMHandler makes the step from 2 to
// 1.
int OpenLdapTmerFlag;

namespace
{

// Timer lengths count units of 10 ms: 100 is one second, 30 the 300 ms screen tick.
constexpr WORD32 kSecondTicks = 100;
constexpr WORD32 kSecondUser = 1579032;
constexpr WORD32 kLdapTicks = 10;
constexpr WORD32 kTickFirst = 10;
constexpr WORD32 kTickNext = 30;
// Also the buffer size in post_fixed, so no fixed copy may be larger.
constexpr int kCallData = 216; // TLCMCallData
constexpr int kLineList = 16;  // the conference line lists 2276..2279

// How a message's data goes with its GUI message.
enum class Copy : uint8_t { None, Fixed, Data };
// What the bridge does besides passing it on.
enum class Act : uint8_t {
    None,
    Digit,
    ShowInfo,
    DssLine,
    KeyAcked,
    SaveCfg,
    Second,
    LdapTick,
    ScreenTick,
    RegStatus,
    LineStatus,
    BlfStatus
};

// One row covers a run of messages that share a treatment. Event 51 in the row 49..52 with gui
// 2361 becomes 2361 + (51 - 49) = 2363.
struct Route {
    WORD16 first, last; // process messages first..last
    WORD16 gui;         // GUI number of first (the others follow); 0: the same number
    Copy copy;
    // One byte holds at most 255, enough for the largest copy of 216. Read only for Copy::Fixed.
    uint8_t size; // bytes of a fixed copy
    Act act;
    const char *log;
};

// A new row must go in at its numeric place, because find_route searches by halves. An event in a
// gap between rows, such as 53, is dropped without a log line.
constexpr Route kRoutes[] = {
    {3, 3, 2048, Copy::None, 0, Act::Digit, nullptr},
    {48, 48, 2360, Copy::Fixed, 4, Act::ShowInfo, nullptr},
    {49, 52, 2361, Copy::None, 0, Act::None, nullptr},
    {55, 55, 2366, Copy::None, 0, Act::None, nullptr},
    {56, 57, 2369, Copy::Fixed, 64, Act::None, nullptr},
    {266, 266, 2071, Copy::None, 0, Act::None, nullptr},
    {267, 267, 0, Copy::None, 0, Act::DssLine, nullptr},
    {268, 268, 2068, Copy::None, 0, Act::None, nullptr},
    {269, 269, 2064, Copy::None, 0, Act::None, nullptr},
    {270, 270, 2069, Copy::None, 0, Act::None, nullptr},
    {271, 271, 2065, Copy::None, 0, Act::None, nullptr},
    {272, 272, 2070, Copy::None, 0, Act::None, nullptr},
    {273, 273, 2063, Copy::None, 0, Act::None, nullptr},
    {274, 274, 2066, Copy::None, 0, Act::None, nullptr},
    {277, 277, 2072, Copy::None, 0, Act::None, nullptr},
    {278, 278, 2061, Copy::None, 0, Act::None, nullptr},
    {279, 279, 2060, Copy::None, 0, Act::None, nullptr},
    {280, 280, 2084, Copy::None, 0, Act::None, nullptr},
    {281, 281, 2083, Copy::None, 0, Act::None, nullptr},
    {282, 282, 2081, Copy::None, 0, Act::None, nullptr},
    {283, 283, 2080, Copy::None, 0, Act::None, nullptr},
    {284, 284, 2070, Copy::None, 0, Act::None, nullptr},
    {285, 285, 2078, Copy::None, 0, Act::None, nullptr},
    {286, 286, 2076, Copy::None, 0, Act::None, nullptr},
    {287, 287, 2075, Copy::None, 0, Act::None, nullptr},
    {288, 288, 2114, Copy::None, 0, Act::None, nullptr},
    {338, 338, 2338, Copy::Fixed, 4, Act::None, nullptr},
    {339, 340, 2340, Copy::Fixed, 4, Act::None, nullptr},
    {389, 389, EV_GUI_KEY, Copy::None, 0, Act::KeyAcked, nullptr},
    {395, 396, 2101, Copy::None, 0, Act::None, nullptr},
    {410, 413, 2107, Copy::None, 0, Act::None, nullptr},
    {416, 416, 2099, Copy::None, 0, Act::None, nullptr},
    {417, 417, 2113, Copy::None, 0, Act::None, nullptr},
    {443, 444, 2342, Copy::None, 0, Act::None, nullptr},
    {445, 446, 2345, Copy::None, 0, Act::None, nullptr},
    {448, 448, 2115, Copy::None, 0, Act::None, nullptr},
    {454, 454, 2347, Copy::None, 0, Act::None, nullptr},
    {466, 466, 2344, Copy::None, 0, Act::None, nullptr},
    {467, 477, 2348, Copy::None, 0, Act::None, nullptr},
    {497, 497, 2359, Copy::Fixed, 4, Act::None, nullptr},
    {512, 513, 2105, Copy::None, 0, Act::None, nullptr},
    {EV_LCM_SAVE_CFG, EV_LCM_SAVE_CFG, 0, Copy::None, 0, Act::SaveCfg, nullptr},
    {2331, 2334, 0, Copy::None, 0, Act::None, nullptr},
    {2335, 2335, 0, Copy::Fixed, 44, Act::None, "=====lcm rcv msg:%d reason:%s\n"},
    {2336, 2336, 0, Copy::Fixed, kCallData, Act::None, "=====lcm rcv msg:%d\n"},
    {2339, 2339, 0, Copy::Fixed, kCallData, Act::None, nullptr},
    {2365, 2365, 0, Copy::Fixed, kCallData, Act::None, nullptr},
    {2367, 2368, 0, Copy::Fixed, kCallData, Act::None, nullptr},
    {2371, 2371, 0, Copy::Fixed, 64, Act::None, nullptr},
    {EV_LCM_EXP_CFG_CHANGED, EV_LCM_EXP_CFG_CHANGED, 0, Copy::None, 0, Act::None, nullptr},
    {EV_OSS_TIMER1, EV_OSS_TIMER1, EV_GUI_SECOND, Copy::None, 0, Act::Second, nullptr},
    {EV_OSS_TIMER2, EV_OSS_TIMER2, EV_GUI_LDAP_TICK, Copy::None, 0, Act::LdapTick, nullptr},
    {EV_OSS_TIMER4, EV_OSS_TIMER4, EV_GUI_TICK, Copy::None, 0, Act::ScreenTick, nullptr},
    {EXP_EVENT_UNCONNECT, EXP_EVENT_UNCONNECT, 2500, Copy::Data, 0, Act::None,
     "=====lcm rcv EXP_EVENT_UNCONNECT=====\n"},
    {EXP_EVENT_CONNECT, EXP_EVENT_CONNECT, 2499, Copy::Data, 0, Act::None,
     "=====lcm rcv EXP_EVENT_CONNECT=====\n"},
    {EV_LCM_EXP_REGISTER_STATUS, EV_LCM_EXP_REGISTER_STATUS, 0, Copy::Data, 0, Act::RegStatus, nullptr},
    {EV_LCM_EXP_LINE_STATUS, EV_LCM_EXP_LINE_STATUS, 0, Copy::Data, 0, Act::LineStatus, nullptr},
    {EV_LCM_EXP_BLF_STATUS, EV_LCM_EXP_BLF_STATUS, 0, Copy::Data, 0, Act::BlfStatus, nullptr},
    {4617, 4617, 0, Copy::Data, 0, Act::None, nullptr},
    {EXP_NO_SELF_ADDR, EXP_NO_SELF_ADDR, 2501, Copy::Data, 0, Act::None,
     "=====lcm rcv EXP_NO_SELF_ADDR=====\n"},
    {EXP_EVENT_CONNECTING, EXP_EVENT_CONNECTING, 2502, Copy::Data, 0, Act::None,
     "=====lcm rcv EXP_EVENT_CONNECTING=====\n"},
    {EXP_NETWORK_DOWN, EXP_NETWORK_DOWN, 2503, Copy::Data, 0, Act::None,
     "=====lcm rcv EXP_NETWORK_DOWN=====\n"},
    {EV_LCM_EXP_REDRAW, EV_LCM_EXP_REDRAW, 2504, Copy::Data, 0, Act::None, nullptr},
    {4622, 4622, 0, Copy::Data, 0, Act::None, nullptr},
    {EV_LCM_EXP_FORWARD_STATUS, EV_LCM_EXP_FORWARD_STATUS, 0, Copy::None, 0, Act::None, nullptr},
    {4624, 4624, 0, Copy::Data, 0, Act::None, nullptr},
    {4626, 4626, 0, Copy::Data, 0, Act::None, nullptr},
};

// Compares each row with the one before it while compiling, so a misplaced row stops the build
// instead of making find_route miss events. The named event constants are checked by value too.
constexpr bool routes_sorted()
{
    for (std::size_t i = 1; i < sizeof kRoutes / sizeof kRoutes[0]; ++i)
        if (kRoutes[i].first <= kRoutes[i - 1].last || kRoutes[i].last < kRoutes[i].first)
            return false;
    return true;
}
static_assert(routes_sorted(), "routes ascend without overlap");

bool g_tick_running; // the 300 ms screen tick runs as one chain

// Finds the first row whose last is not below the event, then checks that the row really starts at
// or before it. For 53 the search stops at the row 55..55, and as 55 > 53 the result is null.
const Route *find_route(WORD16 event)
{
    std::size_t lo = 0, hi = sizeof kRoutes / sizeof kRoutes[0];
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (kRoutes[mid].last < event)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < sizeof kRoutes / sizeof kRoutes[0] && kRoutes[lo].first <= event ? &kRoutes[lo] : nullptr;
}

// Reads the 16-bit word at the given word index, in the machine's byte order. Index 2 means bytes
// 4 and 5 and needs a length of at least 6; missing data reads as 0. The memcpy avoids an
// unaligned access.
uint16_t word16(const BYTE *data, WORD16 len, int index)
{
    uint16_t v = 0;
    if (data != nullptr && len >= (index + 1) * 2)
        std::memcpy(&v, data + index * 2, 2);
    return v;
}

// A fixed copy: what was received up to size, the rest zero.
void post_fixed(int gui, const BYTE *data, WORD16 len, int size)
{
    // Sized for the largest copy; a size above kCallData would overrun it. The local buffer may go
    // out of scope after the send because LCMSendMessage makes its own heap copy.
    BYTE buf[kCallData] = {};
    if (data != nullptr)
        std::memcpy(buf, data, len < size ? len : static_cast<std::size_t>(size));
    LCMSendMessage(gui, buf, size, MiniGuiPid);
}

// The status of one key (4615, 4616): its table entry, or -1 for a page
// or key outside the two pages of 20.
int status_entry(const BYTE *data, WORD16 len, ExpansionStatus *st)
{
    if (data == nullptr || len < sizeof *st)
        return -1;
    std::memcpy(st, data, sizeof *st);
    // The entry indexes the 40-entry status tables, so the range check must come before it is
    // used. Page 1, key 3 gives 1 * 20 + 3 = 23.
    if (st->Key.ExpPage > 1 || st->Key.ExpKeyNo > 19) {
        zv_printf("=====lcm drop status of page %u key %u=====\n", st->Key.ExpPage, st->Key.ExpKeyNo);
        return -1;
    }
    return st->Key.ExpPage * 20 + st->Key.ExpKeyNo;
}

// Arms timer 4 for the first time, after 100 ms; from then on Act::ScreenTick arms it again. The
// flag stays set, so later requests do not start a second chain.
void start_screen_tick()
{
    if (g_tick_running)
        return;
    g_tick_running = true;
    EXTRA_SET_TIMER(kTickFirst, 4, 0);
}

// The extra work of a route; false when the message is dropped.
bool act(const Route &r, WORD16 event, const BYTE *data, WORD16 len, int *gui)
{
    switch (r.act) {
    case Act::None:
        return true;
    case Act::Digit:
        *gui = 2048 + word16(data, len, 2);
        return true;
    case Act::ShowInfo: {
        // -1 stands for data too short to hold the value, so such a message saves nothing. It
        // still goes on to the GUI.
        int32_t v = -1;
        if (data != nullptr && len >= 4)
            std::memcpy(&v, data, 4);
        if ((v == 0 || v == 1) && reboot_type != 7)
            SaveCfg2Flash(0); // serialises itself on the global lock
        return true;
    }
    case Act::DssLine:
        *gui = GetDssLineEvent(word16(data, len, 1));
        return *gui != 0;
    case Act::KeyAcked:
        *gui = EV_GUI_KEY + word16(data, len, 1);
        return true;
    case Act::SaveCfg:
        GuiSaveCfgData();
        // The save is for the bridge alone, so nothing is posted to the GUI.
        return false;
    case Act::Second:
        SetLcmUpdateTimer();
        if (IsPhone == 1)
            PhoneCheckExpMConn();
        // The exchange reads and clears the request in one step, so a request set by another
        // thread at that moment is not wiped out unseen. It is looked at once a second, which
        // bounds the wait for the first screen tick.
        if (timer_flag.exchange(0) != 0)
            start_screen_tick();
        return true;
    case Act::LdapTick:
        // Arms the next directory tick only while OpenLdapTmerFlag is not 0, so closing it ends
        // the chain after the tick already pending.
        SetLdapUpdateTimer();
        return true;
    case Act::ScreenTick:
        EXTRA_SET_TIMER(kTickNext, 4, 0);
        return true;
    case Act::RegStatus:
        // Four 32-bit values are expected, and each keeps its low 16 bits. With only 8 bytes
        // received, entries 2 and 3 become 0 rather than keeping their old state.
        for (int i = 0; i < 4; ++i) {
            int32_t s = 0;
            if (data != nullptr && len >= (i + 1) * 4)
                std::memcpy(&s, data + i * 4, 4);
            register_status[i] = static_cast<uint16_t>(s);
        }
        return true;
    case Act::LineStatus: {
        ExpansionStatus st;
        int e = status_entry(data, len, &st);
        if (e < 0)
            return false;
        // Stored before pass() posts the message, so the GUI finds the new state in the tables
        // when it handles the event.
        LINE_status[e] = st.Status;
        LINE_aid[e] = st.Aid;
        return true;
    }
    case Act::BlfStatus: {
        ExpansionStatus st;
        int e = status_entry(data, len, &st);
        if (e < 0)
            return false;
        BLF_status[e] = st.Status;
        return true;
    }
    }
    (void)event;
    return true;
}

void pass(const Route &r, WORD16 event, const BYTE *data, WORD16 len)
{
    // The default number, which act() may replace through the pointer.
    int gui = r.gui != 0 ? r.gui + (event - r.first) : event;
    if (!act(r, event, data, len, &gui))
        return;
    if (r.log != nullptr) {
        // 44 characters plus the closing zero, so text that arrives without an end still prints
        // within bounds. A format without a text field leaves it unused.
        char reason[45] = {};
        if (data != nullptr)
            std::memcpy(reason, data, len < 44 ? len : 44);
        zv_printf(r.log, event, reason);
    }
    switch (r.copy) {
    case Copy::None:
        LCMSendMessage(gui, nullptr, 0, MiniGuiPid);
        break;
    case Copy::Fixed:
        post_fixed(gui, data, len, r.size);
        break;
    case Copy::Data:
        LCMSendMessage(gui, data, data != nullptr ? len : 0, MiniGuiPid);
        break;
    }
}

// The auto-test gate; true when the message is handled no further.
bool auto_test_gate(WORD16 event)
{
    const bool tick = event == EV_OSS_TIMER1 || event == EV_OSS_TIMER2 || event == EV_OSS_TIMER4;
    if (MenuAutoTestFlag == 1 && tick) {
        EXTRA_SET_TIMER(10, 3, 0);
        MenuAutoTestFlag = 2;
        MenuMsgCnt = MenuLoopCnt = 0;
        return false;
    }
    if (MenuAutoTestFlag == 0)
        return false;
    if (event == EV_LCM_CALL_DIALLING_OFFHOOK) {
        MenuAutoTestFlag = 0;
        zv_printf("======Received offhook, Stop menu test=====\n");
        zv_printf("======Menu Loop cnt = %d, Msg cnt = %d=====\n", MenuLoopCnt, MenuMsgCnt);
        return false;
    }
    if (event == EV_OSS_TIMER3) {
        MenuAutoTest();
        return true;
    }
    return !tick;
}

} // namespace

// Does two things per call: arms the next one-second tick and moves the clock on by one second. A
// call outside the tick would therefore put the clock ahead.
void SetLcmUpdateTimer()
{
    EXTRA_SET_TIMER(kSecondTicks, 1, kSecondUser);
    LCMClockAdvance();
}

void LCMIni()
{
    InitLCMData();
    for (int i = 0; i < LCM_RING_SLOTS; ++i) {
        // The slots are emptied and linked into a circle, the last one back to slot 0, before the
        // two pointers are stored. Writer and reader follow next without a bounds check of their
        // own.
        Lcmmsg[i].usedflag.store(0, std::memory_order_relaxed);
        Lcmmsg[i].msg = TdmlcdMSG{};
        Lcmmsg[i].next = &Lcmmsg[(i + 1) % LCM_RING_SLOTS];
    }
    setmsgptr.store(&Lcmmsg[0], std::memory_order_release);
    getmsgptr.store(&Lcmmsg[0], std::memory_order_release);
    GET_PID("CallCtlPro", &callPid);
    MiniGuiPid = PID{0, LCM_GUI_PNO};
    SetLcmUpdateTimer();
}

void LCMHandler(WORD16 event, const BYTE *data, WORD16 len)
{
    if (auto_test_gate(event))
        return;
    // OpenLdapUpdateTimer only sets the flag to 2; the timer is armed here, on the next message
    // that passes the gate. The one-second tick keeps that wait short. Lowering the flag to 1
    // first makes this happen once per request.
    if (OpenLdapTmerFlag == 2) {
        OpenLdapTmerFlag = 1;
        EXTRA_SET_TIMER(kLdapTicks, 2, 0);
    }
    // These numbers never reach kRoutes. Data is cut or zero-filled to 216 bytes, or to 16 for the
    // line lists, so the GUI can read a whole record however little was received.
    if (event >= 2258 && event <= 2297) {
        zv_printf("========received call message:%d\n", event);
        post_fixed(event, data, len, event >= 2276 && event <= 2279 ? kLineList : kCallData);
        return;
    }
    if (const Route *r = find_route(event))
        pass(*r, event, data, len);
}

void LCMEntry(BYTE *pMsg, BYTE *, BYTE *)
{
    if (GET_STATE() == 0) {
        // Until LCMIni has run, any other message is ignored.
        if (GET_EVENT() != DevicePowerOnEvent)
            return;
        prctl(PR_SET_NAME, "LCMEntry", 0, 0, 0);
        LCMIni();
        zv_printf("LCMEntry........\n");
        FAST_LEAVE(1);
    }
    LCMHandler(GET_EVENT(), pMsg, GET_LENGTH());
}

void LcmResetForTest()
{
    for (TLcmmsgquene &s : Lcmmsg) {
        // Only a used slot still owns its data. After a read, getdmlcdmsg has handed the pointer
        // to the reader but left it in the slot, so freeing it here would free it twice.
        if (s.usedflag.load() != 0)
            std::free(s.msg.data);
        s.usedflag.store(0);
        s.msg = TdmlcdMSG{};
    }
    for (int i = 0; i < LCM_RING_SLOTS; ++i)
        Lcmmsg[i].next = &Lcmmsg[(i + 1) % LCM_RING_SLOTS];
    setmsgptr.store(&Lcmmsg[0]);
    getmsgptr.store(&Lcmmsg[0]);
    MiniGuiPid = PID{0, LCM_GUI_PNO};
    callPid = PID{0, ROS_NULL_PNO};
    OpenLdapTmerFlag = MenuAutoTestFlag = MenuMsgCnt = MenuLoopCnt = 0;
    g_tick_running = false;
    timer_flag = 0;
    std::memset(register_status, 0, sizeof register_status);
    std::memset(LINE_status, 0, sizeof LINE_status);
    std::memset(LINE_aid, 0, sizeof LINE_aid);
    // BLF entries restart at 0xFFFF, unlike the line tables, which restart at 0.
    for (uint16_t &b : BLF_status)
        b = 0xFFFF;
    gLcmHooks = LcmHooks{};
    LcmSetAllocForTest(nullptr);
}
