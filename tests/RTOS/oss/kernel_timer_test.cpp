// Timer service: ids, limits, expiry timing on stepped ticks, expiry data,
// kills and the stale expiry.
#include "kernel_fixture.h"

#include <cstring>
#include <map>
#include <set>

#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

// A process that sets timers on request: the test sends event 1 with
// {counts, number, user}; the reaction records the id it got.
struct SetRequest {
    WORD32 counts;
    WORD32 number;
    WORD32 user;
};

// Lets a test set and kill timers from inside a process, so that the timers belong to pid 5. Set
// and Kill send a message and wait for idle, which makes each call act as if it were synchronous:
// the process has stored its result before the test thread reads ids or killRc.
class TimerTest : public KernelTest
{
  protected:
    // Reactions are registered before the start, so a test that also plays another process must do
    // that before it calls this. The extra reaction runs after the built-in one and sees each
    // message, expiries included.
    void StartSetter(OssTestReact extra = {})
    {
        OSS_TestPlay("ExpMPro"); // its own timers would count here
        OSS_TestPlay("CallCtlPro", [this, extra](const OssTestMsg &m) {
            if (m.event == 1) {
                SetRequest r;
                std::memcpy(&r, m.data.data(), sizeof r);
                ids.push_back(EXTRA_SET_TIMER(r.counts, static_cast<BYTE>(r.number), r.user));
            } else if (m.event == 2) {
                WORD32 id;
                std::memcpy(&id, m.data.data(), sizeof id);
                killRc.push_back(EXTRA_KILL_TIMER(id));
            }
            if (extra)
                extra(m);
        });
        ASSERT_EQ(OSS_TestStart(), 0u);
        ASSERT_TRUE(OSS_TestWaitIdle());
    }
    // Returns the new timer's id, or 0 when the set was refused: the reaction records refusals
    // too, so the last entry belongs to this request.
    WORD32 Set(WORD32 counts, WORD32 number, WORD32 user)
    {
        SetRequest r{counts, number, user};
        EXPECT_EQ(APMsg(1, &r, sizeof r, Pid(5)), ROS_OK);
        EXPECT_TRUE(OSS_TestWaitIdle());
        return ids.empty() ? 0 : ids.back();
    }
    WORD32 Kill(WORD32 id)
    {
        EXPECT_EQ(APMsg(2, &id, sizeof id, Pid(5)), ROS_OK);
        EXPECT_TRUE(OSS_TestWaitIdle());
        return killRc.back();
    }
    // Expiries recorded so far: tick at which each arrived.
    std::vector<OssTestMsg> Expiries()
    {
        std::vector<OssTestMsg> out;
        for (auto &m : OSS_TestTranscript(5)) {
            // Numbers 1 to 8 map to consecutive events, so a range check picks the expiries out
            // from the requests in the same transcript.
            if (m.event >= EV_OSS_TIMER1 && m.event <= EV_OSS_TIMER8)
                out.push_back(m);
        }
        return out;
    }
    static TimerEventStruc Data(const OssTestMsg &m)
    {
        // Copied rather than cast, since the bytes of a vector need not be aligned for the
        // structure. The message must carry at least sizeof t bytes.
        TimerEventStruc t{};
        std::memcpy(&t, m.data.data(), sizeof t);
        return t;
    }

    std::vector<WORD32> ids;
    std::vector<WORD32> killRc;
};

TEST_F(TimerTest, ExpiriesArriveOnTheTickOfTheirLength)
{
    StartSetter();
    // A length of 0 acts as 1. The others lie around the turn of the 256-slot wheel: 255 just
    // before it, 256 and 512 on whole turns, 257 just after, and 300 and 700 with a rest of 44 and
    // 188.
    struct {
        WORD32 counts;
        WORD32 tick;
    } cases[] = {
        {1, 1}, {0, 1}, {2, 2}, {255, 255}, {256, 256}, {257, 257}, {300, 300}, {512, 512}, {700, 700},
    };
    std::map<WORD32, WORD32> wantByUser;
    WORD32 user = 100;
    for (auto c : cases) {
        // No tick is stepped between the sets, so all lengths count from tick 0. The user value is
        // the key to the expected tick, because all the timers share number 1.
        Set(c.counts, 1, user);
        wantByUser[user++] = c.tick;
    }
    OSS_TestStepTicks(701);
    auto e = Expiries();
    ASSERT_EQ(e.size(), std::size(cases));
    for (auto &m : e) {
        const TimerEventStruc t = Data(m);
        EXPECT_EQ(m.tick, wantByUser[t.extra]) << "user " << t.extra;
    }
}

TEST_F(TimerTest, ExpiryCarriesTheExactTimerData)
{
    StartSetter();
    const WORD32 id = Set(3, 7, 0xCAFEBABE);
    ASSERT_GE(id, 200u);
    ASSERT_LE(id, 499u);
    OSS_TestStepTicks(3);
    auto e = Expiries();
    ASSERT_EQ(e.size(), 1u);
    // Number 7 gives 0x1000 + 7 - 1.
    EXPECT_EQ(e[0].event, 0x1006);
    EXPECT_EQ(e[0].len, 12);
    EXPECT_EQ(e[0].sender.pno, 0);
    EXPECT_EQ(e[0].type, 3); // timer message
    // The words are little-endian: 0xCAFEBABE is stored as BE BA FE CA. The id is at most 499 and
    // fits in two bytes, so the upper two of its four are zero. The timer number 7 follows.
    const BYTE want[12] = {0xBE, 0xBA, 0xFE, 0xCA, static_cast<BYTE>(id), static_cast<BYTE>(id >> 8), 0, 0,
                           7,    1,    0xFF, 0xFF};
    EXPECT_EQ(e[0].data, std::vector<BYTE>(want, want + 12));
}

TEST_F(TimerTest, EqualTimersExpireInTheOrderTheyWereSet)
{
    StartSetter();
    // 300 is one turn of 256 plus 44, so the order has to survive a full lap of waiting in the
    // slot as well as the expiry itself.
    for (WORD32 u = 1; u <= 5; ++u)
        Set(300, 2, u);
    OSS_TestStepTicks(300);
    auto e = Expiries();
    ASSERT_EQ(e.size(), 5u);
    for (WORD32 i = 0; i < 5; ++i) {
        EXPECT_EQ(Data(e[i]).extra, i + 1);
        EXPECT_EQ(e[i].tick, 300u);
    }
}

TEST_F(TimerTest, ThreeHundredTimersRunAtOnceAndIdsStayInRange)
{
    StartSetter();
    std::set<WORD32> seen;
    for (int i = 0; i < 300; ++i) {
        // The shortest length is 1000 and no tick is stepped, so none of these expires and all 300
        // ids, 200 to 499, are in use at the end.
        const WORD32 id = Set(1000 + static_cast<WORD32>(i), 1, static_cast<WORD32>(i));
        ASSERT_GE(id, 200u);
        ASSERT_LE(id, 499u);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 300u);
    EXPECT_EQ(Set(10, 1, 9999), 0u); // the 301st
    EXPECT_EQ(OSS_RunningTimers(), 300u);
    // A killed timer's block is free at once, so the next set succeeds where the one before the
    // kill was refused.
    EXPECT_EQ(Kill(*seen.begin()), 0u);
    EXPECT_NE(Set(10, 1, 9999), 0u);
}

TEST_F(TimerTest, BadNumbersAndIdsAreRefused)
{
    StartSetter();
    {
        // Each capture has its own block, so it ends before the next begins and its text can only
        // come from the one call inside.
        StdoutCapture out;
        EXPECT_EQ(Set(100, 9, 1), 0u);
        EXPECT_NE(out.Take().find(" EXTRA_SET_TIMER check TimerNo Error!\n"), std::string::npos);
    }
    {
        StdoutCapture out;
        EXPECT_EQ(Kill(0), 0x20100000u);
        EXPECT_NE(out.Take().find(" EXTRA_KILL_TIMER check Tmid Error!\n"), std::string::npos);
    }
    // 199 and 500 are the nearest values outside the id range, while 300 lies inside it but has no
    // running timer. All of them give the same code.
    EXPECT_EQ(Kill(199), 0x20100000u);
    EXPECT_EQ(Kill(500), 0x20100000u);
    EXPECT_EQ(Kill(300), 0x20100000u); // not running
    const WORD32 id = Set(5, 1, 1);
    EXPECT_EQ(Kill(id), 0u);
    // The first kill already gave the block back, so the same id is now refused like one that
    // never ran.
    EXPECT_EQ(Kill(id), 0x20100000u);
    // Six ticks go past the length of 5, so a timer that had survived its kill would show up here.
    OSS_TestStepTicks(6);
    EXPECT_TRUE(Expiries().empty());
    // Number 0 is accepted but its expiry gives no message.
    EXPECT_NE(Set(2, 0, 1), 0u);
    // The timer of length 2 runs out within these 3 ticks. The running count of 0 below shows that
    // its block was freed even though no message was sent.
    OSS_TestStepTicks(3);
    EXPECT_TRUE(Expiries().empty());
    EXPECT_EQ(OSS_RunningTimers(), 0u);
}

TEST_F(TimerTest, KillsKeepTheOtherTimersOfTheirSlot)
{
    StartSetter();
    // Same slot (offset 44), laps 1, 2 and 3: kill head, middle and last.
    const WORD32 a = Set(300, 1, 1);
    const WORD32 b = Set(556, 1, 2);
    const WORD32 c = Set(812, 1, 3);
    const WORD32 d = Set(1068, 1, 4);
    const WORD32 e2 = Set(1324, 1, 5);
    (void)c;
    EXPECT_EQ(Kill(a), 0u);
    EXPECT_EQ(Kill(d), 0u);
    EXPECT_EQ(Kill(e2), 0u);
    (void)b;
    // Steps beyond 1324, the longest length, so that a killed timer still linked in the slot would
    // be seen. Only users 2 and 3 may arrive, each on its own tick.
    OSS_TestStepTicks(1400);
    auto e = Expiries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(Data(e[0]).extra, 2u);
    EXPECT_EQ(e[0].tick, 556u);
    EXPECT_EQ(Data(e[1]).extra, 3u);
    EXPECT_EQ(e[1].tick, 812u);
}

TEST_F(TimerTest, AnExpiryIsSentWithTheTimersFree)
{
    // Call control handles an expiry under the global lock and sets its
    // tone's next timer there: while the tick sends expiries, a set from
    // another thread holding the global lock gets its timer at once.
    static std::atomic<WORD32> setDuringSend;
    // 0xFFFF is also what a refused set returns, so the check at the end fails both when the hook
    // did not run and when the set got no timer. The variable is static so that the hook can use
    // it without a capture.
    setDuringSend = 0xFFFF;
    StartSetter();
    Set(2, 4, 0x44);
    OSS_TimerExpirySentForTest([](WORD32 pno) {
        // The join keeps the ticking thread inside its send until the other thread has finished.
        // If the tick still held the timers at this point, the set could not get through while the
        // hook waits for it.
        std::thread([pno] {
            taskLock();
            setDuringSend = SetRelTimerTicks(3, 50, OSS_TIMER_ONCE, 0x55, pno);
            taskUnlock();
        }).join();
    });
    OSS_TestStepTicks(3);
    // The hook is global to the timer service and is taken out again, so that later expiries do
    // not run it.
    OSS_TimerExpirySentForTest(nullptr);
    EXPECT_NE(setDuringSend.load(), 0xFFFFu);
    ASSERT_EQ(Expiries().size(), 1u);
    EXPECT_EQ(Data(Expiries()[0]).extra, 0x44u);
}

TEST_F(TimerTest, ExpiryQueuedBeforeAKillIsStillDelivered)
{
    // The process is held while its timer expires; it kills the timer when
    // it runs again, and the expiry already queued still arrives.
    std::atomic<bool> hold{false};
    // Starts at 1, which is neither a successful kill nor the expected refusal, so a reaction that
    // did not run is noticed.
    std::atomic<WORD32> killed{1};
    StartSetter([&](const OssTestMsg &m) {
        if (m.event == 3) {
            while (hold.load())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            killed = EXTRA_KILL_TIMER(ids.back());
        }
    });
    const WORD32 id = Set(2, 4, 0x44);
    // Must be set before event 3 is sent, or the process could pass its waiting loop before the
    // timer expires.
    hold = true;
    ASSERT_EQ(APMsg(3, nullptr, 0, Pid(5)), ROS_OK);
    // The ticks are driven by hand: two announce and tick pairs reach the length of 2. Waiting for
    // idle has to come after hold is cleared, because the process spins until then.
    tickAnnounce();
    OSS_TimerTick(true);
    tickAnnounce();
    OSS_TimerTick(true); // expires while the process is held
    hold = false;
    ASSERT_TRUE(OSS_TestWaitIdle());
    // The kill is refused because the block was released at the expiry, not when the process
    // handles the message. A process must therefore be ready for an expiry of a timer it has just
    // tried to kill.
    EXPECT_EQ(killed.load(), 0x20100000u); // already expired
    auto e = Expiries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Data(e[0]).tmid, id);
}

TEST_F(TimerTest, AStaleIdKillsNothingOfAnotherProcess)
{
    // SIPPro takes timers until it holds the block CallCtlPro's expired
    // timer had (the free list hands it out last).
    WORD32 wanted = 0, got = 0, sets = 0;
    OSS_TestPlay("SIPPro", [&](const OssTestMsg &m) {
        if (m.event != 1)
            return;
        // Ends when the wanted id turns up, when a set is refused with 0, or after as many sets as
        // there are blocks, so it cannot run on if the id never comes back.
        do {
            got = EXTRA_SET_TIMER(500, 2, 7);
            sets++;
        } while (got != wanted && got != 0 && sets < OSS_TIMER_BLOCKS);
    });
    StartSetter();
    // The reaction of SIPPro reads wanted by reference, so it has to hold the id before event 1 is
    // sent to pid 4.
    wanted = Set(1, 1, 1);
    OSS_TestStepTicks(1);
    ASSERT_EQ(Expiries().size(), 1u);
    ASSERT_EQ(APMsg(1, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    ASSERT_EQ(got, wanted);

    // The id is in range and its timer is running, but Kill acts as pid 5 while the block now
    // belongs to pid 4. The owner decides, so the kill is refused and the count of running timers
    // stays at sets.
    EXPECT_EQ(Kill(wanted), 0x20100000u); // CallCtlPro's old id
    EXPECT_EQ(OSS_RunningTimers(), sets);
    const T_TMCB *b = GetTMCBPtrByIndex(wanted);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Pno, 4u);
    EXPECT_EQ(b->ucUseType, OSS_TMCB_REL); // still running
}

TEST_F(TimerTest, ANamedTimerKeepsItsRecordWhenAnUnnamedOneOfItsNumberExpires)
{
    std::vector<WORD32> got;
    OSS_TestPlay("SIPPro", [&](const OssTestMsg &m) {
        if (m.event == 1) {
            got.push_back(SET_TIMER(50, 3));         // named, number 3
            got.push_back(EXTRA_SET_TIMER(1, 3, 9)); // unnamed, same number
        } else if (m.event == 2) {
            got.push_back(KILL_TIMER(3));
        }
    });
    OSS_TestPlay("ExpMPro");
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_EQ(APMsg(1, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // Two ticks expire the unnamed timer of length 1 and leave the named one, of length 50,
    // running. Its expiry must not clear the record that KILL_TIMER looks up by number 3.
    OSS_TestStepTicks(2);
    ASSERT_EQ(APMsg(2, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    ASSERT_EQ(got.size(), 3u);
    // got holds the named id, the unnamed id and the kill result, in that order.
    EXPECT_EQ(got[2], 0u); // the named timer was still known and killed
    EXPECT_EQ(OSS_RunningTimers(), 0u);
}

TEST_F(TimerTest, NamedTimersReplaceEachOther)
{
    std::vector<WORD32> named;
    OSS_TestPlay("SIPPro", [&](const OssTestMsg &m) {
        if (m.event == 1)
            named.push_back(SET_TIMER(50, 3));
        if (m.event == 2)
            named.push_back(KILL_TIMER(3));
    });
    OSS_TestPlay("ExpMPro");
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_EQ(APMsg(1, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_EQ(APMsg(1, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // Both sets returned an id, yet only one timer runs: the second set under number 3 ended the
    // first.
    EXPECT_EQ(OSS_RunningTimers(), 1u);
    ASSERT_EQ(APMsg(2, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_EQ(APMsg(2, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    ASSERT_EQ(named.size(), 4u);
    EXPECT_NE(named[0], 0u);
    EXPECT_NE(named[1], 0u);
    EXPECT_EQ(named[2], 0u);
    // The first kill cleared the record of number 3, so the second finds nothing to kill.
    EXPECT_EQ(named[3], 0x20100000u);
    EXPECT_EQ(OSS_RunningTimers(), 0u);
}

TEST_F(TimerTest, PeriodicTimerExpiresEveryPeriod)
{
    std::atomic<WORD32> id{0};
    OSS_TestPlay("SIPPro", [&](const OssTestMsg &m) {
        if (m.event == 1)
            id = EXTRA_SET_EVERY_TIMER(100, 1, 5);
        if (m.event == 2)
            EXTRA_KILL_TIMER(id.load());
    });
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_EQ(APMsg(1, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // 350 ticks hold three periods of 100. The id from the set is still valid for the kill after
    // three expiries, so a periodic timer keeps its block.
    OSS_TestStepTicks(350);
    ASSERT_EQ(APMsg(2, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // Without the kill, expiries at 400 and 500 would fall into these ticks.
    OSS_TestStepTicks(200);
    std::vector<WORD32> at;
    for (auto &m : OSS_TestTranscript(4)) {
        if (m.event == EV_OSS_TIMER1)
            at.push_back(m.tick);
    }
    EXPECT_EQ(at, (std::vector<WORD32>{100, 200, 300}));
}

// A length of 12 hours must not wrap into a short timer.
TEST_F(TimerTest, LongTimersDoNotWrap)
{
    StartSetter();
    // This is 4,320,000 counts, exactly 16875 turns of 256. The remainder is 0, so the loop
    // counter checked below is 16874.
    const WORD32 twelveHours = 12u * 3600u * 100u; // counts of 10 ms
    const WORD32 id = Set(twelveHours, 1, 1);
    ASSERT_NE(id, 0u);
    const T_TMCB *b = GetTMCBPtrByIndex(id);
    EXPECT_EQ(b->dwRemainSec, twelveHours);
    // A whole number of turns waits one turn less from its own slot.
    EXPECT_EQ(b->dwLoopCounter, twelveHours / 256 - (twelveHours % 256 == 0 ? 1 : 0));
    // This call takes milliseconds, not counts of 10 ms, and reports failure as 0xFFFF instead of
    // 0.
    EXPECT_EQ(OSS_SetRelTimer(1, 13u * 3600u * 1000u, 7) != 0xFFFF, true);
    OSS_TestStepTicks(300);
    EXPECT_TRUE(Expiries().empty());
}

TEST_F(TimerTest, AbsoluteTimerFiresAtTheSecondBoundaryOfItsDate)
{
    const T_SYS_CLOCK start{2026, 12, 21, 10, 0, 5, 1, 0};
    std::atomic<WORD32> idNow{1}, idPast{1}, idLater{1};
    OSS_TestPlay("SIPPro", [&](const OssTestMsg &m) {
        if (m.event != 1)
            return;
        struct tm now {
        }, past{}, later{};
        CURRENT_CLOCK(&now);
        past = now;
        past.tm_sec -= 1;
        later = now;
        later.tm_sec += 3;
        // An absolute timer expires on a whole second: the current date gives the next boundary,
        // tick 100, and three seconds later gives tick 300. A date already past is refused with 0.
        idNow = EXTRA_SET_ABS_TIMER(&now, 2, 10);
        idPast = EXTRA_SET_ABS_TIMER(&past, 2, 11);
        idLater = EXTRA_SET_ABS_TIMER(&later, 2, 12);
    });
    ASSERT_EQ(OSS_TestStart(&start), 0u);
    ASSERT_EQ(APMsg(1, nullptr, 0, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_NE(idNow.load(), 0u);
    EXPECT_EQ(idPast.load(), 0u);
    EXPECT_NE(idLater.load(), 0u);
    // Four seconds, one more than the latest timer needs, so an expiry of the refused date would
    // also be seen.
    OSS_TestStepTicks(400);
    std::vector<std::pair<WORD32, WORD32>> got;
    for (auto &m : OSS_TestTranscript(4)) {
        if (m.event == EV_OSS_TIMER2) {
            TimerEventStruc t;
            std::memcpy(&t, m.data.data(), sizeof t);
            got.emplace_back(t.extra, m.tick);
        }
    }
    EXPECT_EQ(got, (std::vector<std::pair<WORD32, WORD32>>{{10, 100}, {12, 300}}));
}

} // namespace

namespace
{

// Setters and killers on several threads race the ticking timer thread:
// afterwards every block is back on the free list.
TEST_F(KernelTest, TimerBlocksSurviveConcurrentSetsKillsAndTicks)
{
    std::atomic<bool> stop{false};
    std::atomic<int> expiredOrKilled{0};
    std::thread ticker([&] {
        while (!stop.load()) {
            tickAnnounce();
            OSS_TimerTick(false);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> setters;
    // One list per thread, so the setters need no lock for them; they are read only after the
    // joins.
    std::vector<std::vector<WORD32>> kept(4);
    for (int t = 0; t < 4; ++t) {
        setters.emplace_back([&, t] {
            unsigned seed = 17u + static_cast<unsigned>(t);
            for (int i = 0; i < 300; ++i) {
                seed = seed * 1103515245u + 12345u;
                // The lengths run from 1 to 600, so some timers wait more than two turns while
                // others expire during the race. The four threads make 1200 sets for 300 blocks,
                // so a result of 0 is normal and is skipped.
                const WORD32 id = EXTRA_SET_TIMER(1 + (seed >> 16) % 600, 1, static_cast<WORD32>(i));
                if (id == 0)
                    continue;
                if ((seed >> 8) % 2 == 0) {
                    // The lock wait is counted in ticks, which this test
                    // announces fast: a kill that gave up is done below.
                    if (EXTRA_KILL_TIMER(id) == 0)
                        expiredOrKilled++;
                    else
                        kept[t].push_back(id);
                } else {
                    kept[t].push_back(id);
                }
            }
        });
    }
    for (auto &s : setters)
        s.join();
    // The ticker stops only after the setters are done, so ticks go on throughout the race. The
    // clean-up then runs with no tick being announced, and its lock waits cannot run out.
    stop = true;
    ticker.join();
    // Kill what is left (ids already expired are refused).
    for (auto &ids : kept) {
        for (WORD32 id : ids)
            EXTRA_KILL_TIMER(id);
    }
    EXPECT_EQ(OSS_RunningTimers(), 0u);
    // Counts the kills that succeeded during the race; with none, the test would not have
    // exercised killing against the ticks.
    EXPECT_GT(expiredOrKilled.load(), 0);
    std::set<WORD32> fresh;
    // Shows that the free list holds each block exactly once: a lost block would make a set return
    // 0, and a block linked twice would repeat an id. The 301st set is refused because the list is
    // empty.
    for (int i = 0; i < 300; ++i)
        fresh.insert(EXTRA_SET_TIMER(100, 1, 1));
    EXPECT_EQ(fresh.size(), 300u);
    EXPECT_EQ(fresh.count(0), 0u);
    EXPECT_EQ(EXTRA_SET_TIMER(100, 1, 1), 0u);
}

} // namespace
