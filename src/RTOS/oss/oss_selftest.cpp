// Self-test processes of the kernel: messages and timers between three test
// processes and a plain thread.
#include "RTOS/oss/oss_selftest.h"

#include <cstdlib>
#include <cstring>

#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos.h"

namespace
{

// RTOSTest4 starts this event and RTOSTest1, RTOSTest2 and RTOSTest3 receive it in that order;
// RTOSTest3 ends the chain.
constexpr WORD16 kEvent66 = 66;
constexpr WORD16 kASendTest = 0x8000;
constexpr char kTest1Text[] = "APMsg from test1 to test2"; // 26 bytes with its terminator
constexpr char kTest4Text[] = "this is a test from RTOSTest4";

PID Lookup(const char *name)
{
    // Preset with the null process number, so a lookup that writes nothing yields a PID that names
    // no process.
    PID p{0, ROS_NULL_PNO};
    GET_PID(name, &p);
    return p;
}

// Copies the timer record out of the message, so msg needs no particular alignment. A null pointer
// or a message shorter than the record gives a zeroed record.
TimerEventStruc TimerData(const BYTE *msg)
{
    TimerEventStruc t{};
    if (msg != nullptr && GET_LENGTH() >= sizeof t)
        std::memcpy(&t, msg, sizeof t);
    return t;
}

PID Sender()
{
    PID s{0, ROS_NULL_PNO};
    GET_SENDER(&s);
    return s;
}

// Text of a message whose data may lack a terminator.
const char *Text(const BYTE *msg, char *buf, std::size_t size)
{
    const std::size_t len = GET_LENGTH();
    // At most size - 1 bytes are copied, which leaves room for the terminator: 200 bytes of data
    // in a buffer of 128 give 127 characters. A null msg gives an empty string. size must be at
    // least 1, because size - 1 would wrap at 0.
    const std::size_t n = msg == nullptr ? 0 : (len < size - 1 ? len : size - 1);
    if (n != 0)
        std::memcpy(buf, msg, n);
    buf[n] = '\0';
    return buf;
}

} // namespace

// State 0 waits for the start-up event, sets timer 1 and moves to state 1. From there two timers
// drive each other: timer 1 sets timer 2, and timer 2 sets timer 1 again and sends a burst to
// RTOSTest2. If either step stopped setting the other timer, the cycle would end.
void RTOSTest1(BYTE *pMsg, BYTE *, BYTE *)
{
    const WORD16 ev = GET_EVENT();
    if (GET_STATE() == 0) {
        // Event 0 counts as a start-up event too, as it does in RTOSTest2 and RTOSTest3.
        if (ev == DevicePowerOnEvent || ev == 0) {
            zv_printf("RTOSTest1: receive DevicePowerOnEvent\r\n");
            EXTRA_SET_TIMER(500, 1, 0x1111);
            FAST_LEAVE(1);
        }
        zv_printf("RTOSTest1: status 0 receive unknown event: 0x%x !!!\r\n", ev);
        return;
    }
    if (GET_STATE() != 1)
        return;
    switch (ev) {
    case kEvent66:
        zv_printf("RTOSTest1: receive event 66!\r\n");
        if (APMsg(kEvent66, nullptr, 0, Lookup("RTOSTest2")) != ROS_OK)
            zv_printf("RTOSTest1: APMsg to RTOSTest2 fail!\r\n");
        return;
    case EV_OSS_TIMER1:
        EXTRA_SET_TIMER(200, 2, 0x2222);
        return;
    case EV_OSS_TIMER2: {
        const TimerEventStruc t = TimerData(pMsg);
        zv_printf("RTOSTest1: <event = %d ,MsgLen = %d , sender.pno = %d>\n", ev, GET_LENGTH(), Sender().pno);
        zv_printf("RTOSTest1: <extra is 0x%lx,TimerNo is %d,tid is %ld>\n",
                  static_cast<unsigned long>(t.extra), t.timer, static_cast<long>(t.tmid));
        // A length of 300 to 399, so the bursts drift against the timers of the other test
        // processes. With the 200 of timer 2, one round takes 500 to 599.
        EXTRA_SET_TIMER(300 + static_cast<WORD32>(std::rand() % 100), 1, 0x6666);
        const PID t2 = Lookup("RTOSTest2");
        if (APMsg(kASendTest, kTest1Text, sizeof kTest1Text, t2) != ROS_OK)
            zv_printf("RTOSTest1: APMsg RTOSASENDTestEvent fail!!!\n");
        // With the message above, RTOSTest2 gets seven messages per round: one of kASendTest, then
        // six of the next event. A failed send is logged and the burst goes on.
        for (int i = 0; i < 6; ++i) {
            if (APMsg(kASendTest + 1, kTest1Text, sizeof kTest1Text, t2) != ROS_OK)
                zv_printf("RTOSTest1: APMsg RTOSASENDTestEvent+1 fail!!!\n");
        }
        return;
    }
    case kASendTest + 1: {
        char buf[128];
        zv_printf("RTOSTest1: <receive syn event from test2 : Req :%s ,len : %d>\n",
                  Text(pMsg, buf, sizeof buf), GET_LENGTH());
        return;
    }
    default:
        zv_printf("RTOSTest1: receive unknow event: 0x%x, MsgLen %d, sender pno %d !!!\r\n", ev, GET_LENGTH(),
                  Sender().pno);
        return;
    }
}

// Handles its events without looking at the state. The cases that break reach the FAST_LEAVE at
// the end, while event 66 returns directly after passing the event on.
void RTOSTest2(BYTE *pMsg, BYTE *, BYTE *)
{
    const WORD16 ev = GET_EVENT();
    switch (ev) {
    case 0:
    case DevicePowerOnEvent:
        zv_printf("RTOSTest2: receive DevicePowerOnEvent\r\n");
        EXTRA_SET_TIMER(600, 1, 0x55555555);
        break;
    case kEvent66:
        zv_printf("RTOSTest2: receive event 66!\r\n");
        if (APMsg(kEvent66, nullptr, 0, Lookup("RTOSTest3")) != ROS_OK)
            zv_printf("RTOSTest2: APMsg to RTOSTest3 fail!\r\n");
        return;
    case EV_OSS_TIMER1: {
        const TimerEventStruc t = TimerData(pMsg);
        zv_printf("RTOSTest2: <event=%d, MsgLen=%d, senderpno=%d>\n", ev, GET_LENGTH(), Sender().pno);
        zv_printf("RTOSTest2: <extra is 0x%lx, TimerNo is %d, tid is %ld>\n",
                  static_cast<unsigned long>(t.extra), t.timer, static_cast<long>(t.tmid));
        // Timer 1 is one-shot here, so each expiry must set it again; the new length lies between
        // 100 and 1099.
        EXTRA_SET_TIMER(100 + static_cast<WORD32>(std::rand() % 1000), 1, 0x77777777);
        break;
    }
    case kASendTest:
    case kASendTest + 1: {
        char buf[128];
        zv_printf("RTOSTest2: <receive APMsg from test1: msg : %s, len : %d>\n", Text(pMsg, buf, sizeof buf),
                  GET_LENGTH());
        break;
    }
    default:
        zv_printf("RTOSTest2: receive unknow event: 0x%x, MsgLen %d, sender pno %d !!!\r\n", ev, GET_LENGTH(),
                  Sender().pno);
        break;
    }
    FAST_LEAVE(1);
}

// Keeps one timer going, first with length 700 and then 200 after each expiry, and is the last
// receiver of event 66.
void RTOSTest3(BYTE *, BYTE *, BYTE *)
{
    const WORD16 ev = GET_EVENT();
    switch (ev) {
    case 0:
    case DevicePowerOnEvent:
        zv_printf("RTOSTest3: receive DevicePowerOnEvent\r\n");
        EXTRA_SET_TIMER(700, 1, 0x8888);
        break;
    case kEvent66:
        zv_printf("RTOSTest3: receive event 66!\r\n");
        return;
    case EV_OSS_TIMER1:
        zv_printf("RTOSTest3: Timer1 expire\r\n");
        EXTRA_SET_TIMER(200, 1, 0x8888);
        break;
    default:
        zv_printf("RTOSTest3: receive unknow event: 0x%x, MsgLen %d, sender pno %d !!!\r\n", ev, GET_LENGTH(),
                  Sender().pno);
        break;
    }
    FAST_LEAVE(1);
}

std::atomic<bool> g_RTOSTest4Stop{false};

// Runs as a plain task without a message loop of its own. The stop flag is tested once per pass,
// so a stop request is noticed after the current sleep and any send that follows it.
int RTOSTest4()
{
    zv_printf("sys task RTOSTest4 start!!!\r\n");
    unsigned pass = 0;
    while (!g_RTOSTest4Stop.load()) {
        r_usleep(10000);
        // Sends on every 201st pass: 201 sleeps of 10000 microseconds make about 2.01 seconds. A
        // failed allocation skips this send, and the next attempt comes 201 passes later.
        if (++pass % 201 != 0)
            continue;
        zv_printf("RTOSTest4 alive every 2 seconds !!!\r\n");
        auto *m = static_cast<msg_t *>(GetMCB(152));
        if (m == nullptr) {
            zv_printf("RTOSTest4: GetMCB error!\r\n");
            continue;
        }
        m->event = kEvent66;
        // The text goes out without its terminator, 29 bytes, so a receiver must go by the length.
        m->len = sizeof kTest4Text - 1;
        std::memcpy(msg_t_data(m), kTest4Text, m->len);
        GET_MY_PID(&m->sender);
        m->receiver = Lookup("RTOSTest1");
        if (SendOSmsg(m) != ROS_OK) {
            zv_printf("RTOSTest4: send osmsg fail!\n");
            // After a refused send the block still belongs to this task and must be returned here;
            // after an accepted one it must not be touched.
            RetMCB(m);
        }
    }
    return 0;
}

// Registers a UDP port through the hook and returns the position it gives. An empty hook counts as
// position 0, which is the failure value. The values are printed in both cases.
int AppCreatUdpSocket()
{
    // A documentation address (TEST-NET-1): never a real host.
    constexpr WORD32 kTestSrcIp = 0xC0000201; // 192.0.2.1
    constexpr WORD16 kPort = 5060;
    constexpr WORD32 kEvent = 4660;
    PID self{0, ROS_NULL_PNO};
    GET_MY_PID(&self);
    const int pos = gOssHooks.OssUdpRegister != nullptr
                        ? gOssHooks.OssUdpRegister(kTestSrcIp, kPort, kEvent, self.pno, 1, 0)
                        : 0;
    if (pos == 0)
        zv_printf("!!!!!!!!!!! App creat UDP socket fail !!!!!!!!!!!!!!\n");
    zv_printf("APP UDP information is:   Src Ip Addr = %x\n", kTestSrcIp);
    zv_printf("                          Src port    = %d\n", kPort);
    // Printed in hexadecimal, so 4660 appears as 1234.
    zv_printf("                          event       = %x\n", kEvent);
    zv_printf("                          pno         = %d\n", self.pno);
    zv_printf("                          bNetLayerID = %d\n", 1);
    zv_printf("                          NetId       = %d\n", 0);
    zv_printf("                          pos         = %d\n", pos);
    return pos;
}
