// Timer service: timing wheel, absolute list, expiry messages, timer thread.
#include "RTOS/oss/oss_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_print.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_timer_internal.h"
#include "RTOS/oss/vos/vos.h"
#if VOIP_PLATFORM_HOST
#include "host/tick_source.h"
#endif

// Counts calls of OSS_TimerTick, including those that fail to get the lock. One count is 10 ms
// only at a rate of 100 ticks per second.
WORD32 Count10ms = 0;
WORD32 Elapse1s = 0;
WORD32 Count1s = 0;
int RTOSNtpSynStatus = 0;

// The rows not listed are zeroed, so OSS_SetPreDefTimer refuses them.
T_NAMED_TIMER g_aNamedTimer[OSS_TIMER_BLOCKS] = {
    {0, "Timer0", 0, 100},
    {1, "Timer1", 1, 200},
};

namespace
{

// Marks the end of a list, an empty number record and a failed setter alike.
constexpr WORD16 kNone = 0xFFFF;
// Tells KillOwned to skip the number check; a 16-bit timer number cannot equal it.
constexpr WORD32 kAnyNumber = 0xFFFFFFFF;
// Bounds the work done under the timer lock in one tick. What is left over waits for the next one.
constexpr WORD32 kMaxExpiriesPerTick = 1000;

// A list ordered by expiry in which each block stores the difference to the block before it.
// Totals of 2, 5 and 5 are stored as 2, 3 and 0, and dwMaxLength is their sum, 5. Counting down
// the head alone therefore brings the whole list nearer to expiry.
struct T_TIMER_QUE {
    WORD32 dwTimerNum;
    WORD16 HeaderId;
    WORD16 LastId;
    WORD32 dwMaxLength; // relative timers: laps; absolute list: seconds
};

// Blocks are linked by index, and a block is in at most one list at a time: the free list, a wheel
// slot or the absolute list.
T_TMCB s_aTimerCB[OSS_TIMER_BLOCKS];
T_TIMER_QUE s_aLoopQue[OSS_WHEEL_SLOTS];
T_TIMER_QUE s_tAbsTimerQue;
WORD16 s_FreeTimerHeader = kNone;
WORD16 s_FreeTimerTail = kNone;
// Relative and absolute timers together; s_dwAbsTimerNum is the absolute part.
WORD32 s_dwSettedTimerNum = 0;
WORD32 s_dwAbsTimerNum = 0;

// Position of the wheel: this count modulo OSS_WHEEL_SLOTS is the slot last visited.
WORD32 s_dwTickCounter = 0;
// Expiries handled in the current tick, shared by the wheel and the absolute list.
WORD32 s_sdDealTimerNum = 0;
WORD32 s_dwTickLost = 0;
int s_sdTickNum = 100;
WORD16 s_wTickInterval = 10;
WORD16 s_wMilliTick = 0;
SEM_ID s_TickSem = nullptr;
// The timer tables' lock. Processes take it holding the global lock (call
// control sets and kills its tone timers there), so it is held only for the
// tables' own work and a wait for it ends as soon as it is free.
std::mutex s_timerLockGuard;
std::condition_variable s_timerLockFreed;
// This flag is the timer lock itself. The mutex is held just to test or change it, which allows
// waits with a time limit. The lock is not recursive: a holder that asks again waits for itself.
bool s_timerLockHeld = false; // under s_timerLockGuard
std::atomic<bool> s_timersReady{false};
int s_TimerTaskId = -1;

void EmptyQue(T_TIMER_QUE &q)
{
    q = T_TIMER_QUE{0, kNone, kNone, 0};
}

void ClearBlock(WORD16 id)
{
    T_TMCB &b = s_aTimerCB[id];
    b = T_TMCB{};
    // The id is put back after the wipe, because the expiry message carries it.
    b.TimerId = id;
    b.PreTimer = b.NextTimer = kNone;
    b.wQuePosition = kNone;
}

// Freed blocks join the tail while TakeFree takes from the head, so a freed id is reused after the
// other free ones. That delays the moment when an old id names a new timer.
void AppendFree(WORD16 id)
{
    ClearBlock(id);
    if (s_FreeTimerTail == kNone) {
        s_FreeTimerHeader = s_FreeTimerTail = id;
        return;
    }
    s_aTimerCB[s_FreeTimerTail].NextTimer = id;
    s_aTimerCB[id].PreTimer = s_FreeTimerTail;
    s_FreeTimerTail = id;
}

WORD16 TakeFree()
{
    WORD16 id = s_FreeTimerHeader;
    if (id == kNone)
        return kNone;
    s_FreeTimerHeader = s_aTimerCB[id].NextTimer;
    if (s_FreeTimerHeader == kNone)
        s_FreeTimerTail = kNone;
    else
        s_aTimerCB[s_FreeTimerHeader].PreTimer = kNone;
    s_aTimerCB[id].NextTimer = s_aTimerCB[id].PreTimer = kNone;
    return id;
}

// Counts of a list: laps of wheel blocks, seconds of absolute blocks.
WORD32 &CountOf(T_TMCB &b, bool abs)
{
    return abs ? b.dwRemainSec : b.dwLoopCounter;
}

// Inserts a block into an ordered list whose counts are relative to the
// block before. Equal totals go after those already waiting, unless first.
void InsertOrdered(T_TIMER_QUE &q, WORD16 id, WORD32 total, bool abs, bool beforeEqual)
{
    T_TMCB &nb = s_aTimerCB[id];
    if (q.HeaderId == kNone) {
        CountOf(nb, abs) = total;
        nb.PreTimer = nb.NextTimer = kNone;
        q.HeaderId = q.LastId = id;
        q.dwMaxLength = total;
        q.dwTimerNum = 1;
        return;
    }
    T_TMCB &head = s_aTimerCB[q.HeaderId];
    const WORD32 headCount = CountOf(head, abs);
    // New head: the old head gives up the part that now lies before it, so later totals stay the
    // same. With a head of 2, a new total of 1 gives 1 and 1. The list's maximum does not change.
    if (total < headCount || (beforeEqual && total == headCount)) {
        CountOf(nb, abs) = total;
        CountOf(head, abs) = headCount - total;
        nb.PreTimer = kNone;
        nb.NextTimer = q.HeaderId;
        head.PreTimer = id;
        q.HeaderId = id;
        q.dwTimerNum++;
        return;
    }
    // New tail: the block stores what it adds to the maximum. With a maximum of 5, a total of 8 is
    // stored as 3 and a total of 5 as 0.
    if (total > q.dwMaxLength || (!beforeEqual && total == q.dwMaxLength)) {
        CountOf(nb, abs) = total - q.dwMaxLength;
        nb.NextTimer = kNone;
        nb.PreTimer = q.LastId;
        s_aTimerCB[q.LastId].NextTimer = id;
        q.LastId = id;
        q.dwMaxLength = total;
        q.dwTimerNum++;
        return;
    }
    // Walk: go past every block whose running sum stays at (or, for
    // beforeEqual, below) the new total.
    WORD32 sum = 0;
    // Example: counts 2 and 3 stand for totals 2 and 5. For a new total of 4 the walk passes the
    // first block with sum 2 and stops at the second, whose running total is 5. The new block gets
    // 4 - 2 = 2 and the second keeps 5 - 4 = 1, so the counts become 2, 2, 1.
    WORD16 cur = q.HeaderId;
    while (cur != kNone) {
        const WORD32 next = sum + CountOf(s_aTimerCB[cur], abs);
        const bool past = beforeEqual ? next < total : next <= total;
        if (!past)
            break;
        sum = next;
        cur = s_aTimerCB[cur].NextTimer;
    }
    // cur exists: the total is below the list's maximum.
    T_TMCB &after = s_aTimerCB[cur];
    const WORD32 afterSum = sum + CountOf(after, abs);
    CountOf(nb, abs) = total - sum;
    CountOf(after, abs) = afterSum - total;
    nb.NextTimer = cur;
    nb.PreTimer = after.PreTimer;
    if (after.PreTimer != kNone)
        s_aTimerCB[after.PreTimer].NextTimer = id;
    else
        q.HeaderId = id;
    after.PreTimer = id;
    q.dwTimerNum++;
}

// The block must be in q. Its count moves to the block behind it, so the remaining timers keep
// their totals: removing the middle of 2, 2, 1 leaves 2, 3.
void UnlinkFrom(T_TIMER_QUE &q, WORD16 id, bool abs)
{
    T_TMCB &b = s_aTimerCB[id];
    const WORD32 cnt = CountOf(b, abs);
    if (b.PreTimer == kNone && b.NextTimer == kNone) {
        EmptyQue(q);
        return;
    }
    if (b.PreTimer == kNone) {
        q.HeaderId = b.NextTimer;
        T_TMCB &n = s_aTimerCB[b.NextTimer];
        n.PreTimer = kNone;
        CountOf(n, abs) += cnt;
    } else if (b.NextTimer == kNone) {
        q.LastId = b.PreTimer;
        s_aTimerCB[b.PreTimer].NextTimer = kNone;
        // Nothing follows the last block, so its count leaves the list and the maximum shrinks by
        // it.
        q.dwMaxLength -= cnt;
    } else {
        T_TMCB &n = s_aTimerCB[b.NextTimer];
        n.PreTimer = b.PreTimer;
        s_aTimerCB[b.PreTimer].NextTimer = b.NextTimer;
        CountOf(n, abs) += cnt;
    }
    q.dwTimerNum--;
    b.PreTimer = b.NextTimer = kNone;
}

// A negative ms waits without limit, 0 tries once, and a positive value waits that long. False
// also means that the tables are not set up yet, so callers must not touch them on false.
bool LockTimers(int ms)
{
    if (!s_timersReady.load())
        return false;
    std::unique_lock<std::mutex> g(s_timerLockGuard);
    auto free = [] { return !s_timerLockHeld; };
    if (ms < 0)
        s_timerLockFreed.wait(g, free);
    else if (!s_timerLockFreed.wait_for(g, std::chrono::milliseconds(ms), free))
        return false;
    s_timerLockHeld = true;
    return true;
}
void UnlockTimers()
{
    {
        std::lock_guard<std::mutex> g(s_timerLockGuard);
        s_timerLockHeld = false;
    }
    // Notified after the guard is released, so the woken thread does not run straight into it.
    // Waking one waiter is enough, since one can take the lock.
    s_timerLockFreed.notify_one();
}

// An expiry taken off the tables under their lock, sent after it is freed.
struct Expiry {
    WORD32 pno;
    BYTE type;
    WORD16 number;
    T_TIMER_MSG data;
};
std::vector<Expiry> s_expired; // under the timer lock
// Called after each send attempt, also a refused one, with the timer lock already free.
void (*s_expirySentForTest)(WORD32 pno) = nullptr;

// Under the lock: what the expiry message carries. The owner's record of
// that number goes now, unless it already names a later timer of the same
// number (which would be lost with it): once the lock is free the block may
// be handed out again.
void TakeExpiry(WORD16 id)
{
    T_TMCB &b = s_aTimerCB[id];
    s_expired.push_back(Expiry{b.Pno, b.ucType, b.wTimerNo,
                               T_TIMER_MSG{b.dwPara, b.TimerId, static_cast<BYTE>(b.wTimerNo), 1, 0xFFFF}});
    // A periodic timer keeps its record, as its block is armed again under the same id.
    if (b.ucType != OSS_TIMER_LOOP && b.wTimerNo >= 1 && b.wTimerNo <= 8) {
        if (T_PCB *owner = GetPCBPtrByPNO(b.Pno)) {
            WORD16 expected = id;
            // The exchange is atomic because the owner changes its records without holding the
            // timer lock.
            owner->aTimerIdPool[b.wTimerNo].compare_exchange_strong(expected, kNone);
        }
    }
}

void SendExpiry(const Expiry &e)
{
    // Numbers 1 to 8 map to consecutive events: number 3 gives EV_OSS_TIMER1 + 2. An expiry with
    // another number is logged and produces no message.
    if (e.number < 1 || e.number > 8) {
        zv_printf("SendTimerMsg timerno is error!\n ");
        return;
    }
    auto *m = static_cast<T_MSG *>(OSS_GetUB(sizeof(T_MSG) + sizeof(T_TIMER_MSG)));
    if (m == nullptr)
        return;
    m->tSender = T_PID{0, 0};
    m->tReceiver = T_PID{e.pno, 0};
    m->wMsgId = static_cast<WORD16>(EV_OSS_TIMER1 + e.number - 1);
    m->ucMsgType = e.type == OSS_TIMER_SYN ? SYN_TIMEOUT_MSG : ASYN_TIMER_MSG;
    m->wMsgLen = sizeof(T_TIMER_MSG);
    std::memcpy(OSS_MsgData(m), &e.data, sizeof e.data);
    // A refused expiry is lost without a log.
    if (SendMsgFromTask(m) != 0)
        OSS_RetUB(m);
    // Not reached when the number is out of range or no buffer was available.
    if (s_expirySentForTest != nullptr)
        s_expirySentForTest(e.pno);
}

// Frees the lock, then sends what expired under it, in order.
void UnlockTimersAndSend()
{
    std::vector<Expiry> out;
    // The swap takes the batch while the lock is still held. Once it is free, another thread may
    // fill s_expired again without disturbing the sends below.
    out.swap(s_expired);
    UnlockTimers();
    for (const Expiry &e : out)
        SendExpiry(e);
}

// Wheel position and laps of a length in ticks.
void Place(WORD32 ticks, bool rearm, WORD16 &pos, WORD32 &laps)
{
    // A length of two turns and three ticks gives 2 laps and an offset of 3: the slot is first
    // reached after 3 ticks and expires two turns later.
    laps = ticks / OSS_WHEEL_SLOTS;
    WORD32 off = ticks % OSS_WHEEL_SLOTS;
    // A new timer of exactly one turn lands in the current slot, which comes round again after a
    // full turn, so one lap is taken off. A re-armed one keeps it, because it is placed while
    // OSS_TimerTick is still in that slot, and the lap is counted down at the end of the same
    // visit.
    if (off == 0 && !rearm) {
        if (laps != 0)
            laps--; // the block waits whole turns
        else
            off = 1; // expires at the next tick
    }
    // Without this a periodic timer of length 0 would return to the current slot with 0 laps and
    // expire again and again within the same tick.
    if (rearm && ticks == 0)
        off = 1;
    pos = static_cast<WORD16>((s_dwTickCounter + off) % OSS_WHEEL_SLOTS);
}

// Frees a relative block after its expiry, or re-arms a periodic one.
void AfterExpiry(WORD16 id)
{
    T_TMCB &b = s_aTimerCB[id];
    if (b.ucType == OSS_TIMER_LOOP) {
        ResetLoopTimer(id);
        return;
    }
    // The block must already be unlinked. The expired mark is set after AppendFree, which wipes
    // the block.
    AppendFree(id);
    s_aTimerCB[id].ucType = OSS_TIMER_EXPIRED;
    s_dwSettedTimerNum--;
}

} // namespace

// ---- setting and killing ---------------------------------------------------

WORD16 SetRelTimerTicks(WORD16 number, WORD32 ticks, BYTE type, WORD32 user, WORD32 pno)
{
    if (!LockTimers(100))
        return kNone;
    if (s_dwSettedTimerNum >= OSS_TIMER_BLOCKS || s_FreeTimerHeader == kNone) {
        UnlockTimers();
        return kNone;
    }
    const WORD16 id = TakeFree();
    WORD16 pos;
    WORD32 laps;
    Place(ticks, false, pos, laps);
    T_TMCB &b = s_aTimerCB[id];
    b.ucUseType = OSS_TMCB_REL;
    b.dwPara = user;
    b.Pno = pno;
    b.ucType = type;
    b.wTimerNo = number;
    // Keeps the full length in ticks, from which ResetLoopTimer places a periodic timer again.
    b.dwRemainSec = ticks;
    // KillOwned finds the block's slot through this.
    b.wQuePosition = pos;
    InsertOrdered(s_aLoopQue[pos], id, laps, false, false);
    s_dwSettedTimerNum++;
    UnlockTimers();
    return id;
}

WORD16 SetRelTimer(WORD16 number, WORD32 lengthMs, BYTE type, WORD32 user, WORD32 pno)
{
    // 64-bit product: a 32-bit one wraps after about 11.9 hours.
    const auto ticks = static_cast<std::uint64_t>(lengthMs) * static_cast<std::uint64_t>(s_sdTickNum) / 1000u;
    // The division rounds down: at 100 ticks per second, 15 ms is 1 tick and 5 ms is 0, which
    // Place turns into the next tick. The result fits in 32 bits for rates up to 1000.
    return SetRelTimerTicks(number, static_cast<WORD32>(ticks), type, user, pno);
}

// Runs under the timer lock on a block that has been unlinked. It goes ahead of waiting blocks
// with an equal lap count, and its id does not change.
void ResetLoopTimer(WORD16 id)
{
    T_TMCB &b = s_aTimerCB[id];
    WORD16 pos;
    WORD32 laps;
    Place(b.dwRemainSec, true, pos, laps);
    b.wQuePosition = pos;
    InsertOrdered(s_aLoopQue[pos], id, laps, false, true);
}

namespace
{

// A process kills only its own timers: an id that expired and was handed
// out again may now be another process's.
int KillOwned(WORD32 id, WORD32 number)
{
    // Checked before the block is indexed, since ids come from callers and 0xFFFF stands for no
    // timer.
    if (id >= OSS_TIMER_BLOCKS)
        return -1;
    const WORD32 caller = OSS_GetCurPNO();
    if (!LockTimers(100))
        return -1;
    T_TMCB &b = s_aTimerCB[id];
    const auto tid = static_cast<WORD16>(id);
    // A caller whose process number reads 0xFFFFFFFF may kill a timer of any owner. The number
    // check catches an id that was handed out again to the same process under another number.
    if ((caller != 0xFFFFFFFF && b.Pno != caller) || (number != kAnyNumber && b.wTimerNo != number)) {
        UnlockTimers();
        return -1;
    }
    if (b.ucUseType == OSS_TMCB_REL) {
        UnlinkFrom(s_aLoopQue[b.wQuePosition], tid, false);
    } else if (b.ucUseType == OSS_TMCB_ABS) {
        UnlinkFrom(s_tAbsTimerQue, tid, true);
        s_dwAbsTimerNum--;
    } else {
        UnlockTimers();
        return -1;
    }
    // Comes after the unlinking, which needs the links, count and slot that AppendFree wipes.
    AppendFree(tid);
    s_dwSettedTimerNum--;
    UnlockTimers();
    return 0;
}

} // namespace

// Works on the id alone and leaves the process's number record and timer count untouched.
int KillTimerByTimerId(WORD32 id)
{
    return KillOwned(id, kAnyNumber);
}

// Gives the countdown for AbsTimerProc, which expires a count of 0 before it counts down. A date
// 10 seconds ahead gives 9, which expires on the tenth call; an equal date gives 0. Null pointers,
// years before 1994, failed conversions and dates before base return -1.
int ClockInterval(const T_SYS_CLOCK *date, const T_SYS_CLOCK *base, WORD32 *seconds)
{
    if (date == nullptr || base == nullptr || seconds == nullptr || date->wSysYear < 1994)
        return -1;
    WORD32 d = 0, b = 0;
    if (OSS_ClockToSec(date, &d) != 0 || OSS_ClockToSec(base, &b) != 0 || d < b)
        return -1;
    *seconds = d == b ? 0 : d - b - 1;
    return 0;
}

WORD16 SetAbsTimer(WORD16 number, const T_SYS_CLOCK *date, BYTE type, WORD32 user, WORD32 pno)
{
    T_SYS_CLOCK now{};
    OSS_GetSysClk(&now);
    WORD32 countdown = 0;
    if (ClockInterval(date, &now, &countdown) != 0)
        return kNone;
    if (!LockTimers(100))
        return kNone;
    if (s_dwSettedTimerNum >= OSS_TIMER_BLOCKS || s_FreeTimerHeader == kNone) {
        UnlockTimers();
        return kNone;
    }
    const WORD16 id = TakeFree();
    T_TMCB &b = s_aTimerCB[id];
    b.ucUseType = OSS_TMCB_ABS;
    b.dwPara = user;
    b.Pno = pno;
    b.ucType = type;
    b.wTimerNo = number;
    b.wQuePosition = kNone;
    // The list holds seconds from now, not dates, so setting the soft clock must be followed by
    // OSS_AbsTimerShift.
    InsertOrdered(s_tAbsTimerQue, id, countdown, true, false);
    s_dwSettedTimerNum++;
    s_dwAbsTimerNum++;
    UnlockTimers();
    return id;
}

namespace
{

// Shared by the one-shot, periodic and absolute forms: the named form
// (user value 0xFFFFFFFF) replaces the process's recorded timer of that
// number.
template <typename Setter> WORD16 SetForProcess(WORD16 number, WORD32 user, Setter set)
{
    const bool named = user == OSS_NAMED_TIMER_USER;
    if (named) {
        // Just the named form needs a number that fits the record table. With another user value
        // nothing is recorded, so several timers may share a number and are told apart by id.
        if (number < 1 || number >= OSS_TIMER_SLOTS)
            return kNone;
        const WORD16 old = GetTimerID(number);
        if (old != kNone) {
            // The result is ignored: a failure can mean that the old timer has already expired.
            KillOwned(old, number);
            SetTimerID(number, kNone);
        }
    }
    const WORD16 id = set(OSS_GetCurPNO());
    if (id == kNone)
        return kNone;
    // Recorded after the setter has succeeded, so OSS_KillTimer and the next named set can find
    // the timer by its number.
    if (named)
        SetTimerID(number, id);
    AddTimerCount();
    return id;
}

} // namespace

WORD16 OSS_SetRelTimerTicks(WORD16 number, WORD32 ticks, WORD32 user)
{
    return SetForProcess(
        number, user, [&](WORD32 pno) { return SetRelTimerTicks(number, ticks, OSS_TIMER_ONCE, user, pno); });
}

WORD16 OSS_SetRelTimer(WORD16 number, WORD32 lengthMs, WORD32 user)
{
    return SetForProcess(
        number, user, [&](WORD32 pno) { return SetRelTimer(number, lengthMs, OSS_TIMER_ONCE, user, pno); });
}

// The returned id stays valid across expiries until the timer is killed.
WORD16 OSS_SetLoopTimerTicks(WORD16 number, WORD32 ticks, WORD32 user)
{
    return SetForProcess(
        number, user, [&](WORD32 pno) { return SetRelTimerTicks(number, ticks, OSS_TIMER_LOOP, user, pno); });
}

WORD16 OSS_SetLoopTimer(WORD16 number, WORD32 lengthMs, WORD32 user)
{
    return SetForProcess(
        number, user, [&](WORD32 pno) { return SetRelTimer(number, lengthMs, OSS_TIMER_LOOP, user, pno); });
}

WORD16 OSS_SetAbsTimer(WORD16 number, const T_SYS_CLOCK *date, WORD32 user)
{
    return SetForProcess(number, user,
                         [&](WORD32 pno) { return SetAbsTimer(number, date, OSS_TIMER_ONCE, user, pno); });
}

WORD16 OSS_SetPreDefTimer(WORD32 row, WORD16 number, WORD32 user)
{
    if (row >= OSS_TIMER_BLOCKS || g_aNamedTimer[row].ucUsed == 0)
        return kNone;
    return OSS_SetRelTimer(number, g_aNamedTimer[row].dwLength, user);
}

// Reaches the timers set in the named form, as the others have no record. The record is cleared
// first, so it is gone even when the kill fails because the timer has just expired.
int OSS_KillTimer(WORD16 number)
{
    if (number >= OSS_TIMER_SLOTS)
        return -1;
    const WORD16 id = GetTimerID(number);
    if (id == kNone)
        return -1;
    SetTimerID(number, kNone);
    DecTimerCount();
    return KillOwned(id, number);
}

int OSS_KillTimerExtra(WORD32 id)
{
    return KillTimerByTimerId(id);
}

// ---- expiry ----------------------------------------------------------------

// Under the timer lock: the expiry is sent once the lock is freed.
void SendTimerMsg(WORD16 id)
{
    TakeExpiry(id);
}

// A null pointer turns the callback off.
void OSS_TimerExpirySentForTest(void (*sent)(WORD32 pno))
{
    s_expirySentForTest = sent;
}

// One call counts one second off the absolute list. It takes no lock, so the caller must hold the
// timer lock; the expiries it collects go out when UnlockTimersAndSend runs.
void AbsTimerProc()
{
    T_TIMER_QUE &q = s_tAbsTimerQue;
    if (q.HeaderId == kNone)
        return;
    // The limit includes the wheel expiries already handled in this tick.
    while (q.HeaderId != kNone && s_aTimerCB[q.HeaderId].dwRemainSec == 0 &&
           s_sdDealTimerNum < kMaxExpiriesPerTick) {
        const WORD16 id = q.HeaderId;
        // The message data must be taken before AppendFree wipes the block.
        SendTimerMsg(id);
        UnlinkFrom(q, id, true);
        AppendFree(id);
        s_aTimerCB[id].ucType = OSS_TIMER_EXPIRED;
        s_dwSettedTimerNum--;
        s_dwAbsTimerNum--;
        s_sdDealTimerNum++;
    }
    // A head still at 0 was held back by the limit and is not counted down, as the unsigned count
    // would wrap.
    if (q.HeaderId != kNone && s_aTimerCB[q.HeaderId].dwRemainSec != 0) {
        s_aTimerCB[q.HeaderId].dwRemainSec--;
        q.dwMaxLength--;
    }
}

// One tick: the wheel advances by one slot, due blocks are collected and freed or re-armed, the
// soft clock moves on, and the messages are sent after the lock is released. Those steps share one
// lock period, so setters and killers see the tables before or after a tick.
void OSS_TimerTick(bool waitForLock)
{
    Count10ms++;
    // Runs before the lock is taken, so the hook may set or kill timers, and it also runs on ticks
    // that are then lost.
    if (gOssHooks.Scan_10ms != nullptr)
        gOssHooks.Scan_10ms();
    if (!LockTimers(waitForLock ? -1 : 0)) {
        // A lost tick does not move the wheel, so running relative timers expire one tick later.
        s_dwTickLost++;
        return;
    }
    s_dwTickCounter++;
    s_sdDealTimerNum = 0;
    T_TIMER_QUE &slot = s_aLoopQue[s_dwTickCounter % OSS_WHEEL_SLOTS];
    while (slot.HeaderId != kNone && s_aTimerCB[slot.HeaderId].dwLoopCounter == 0 &&
           s_sdDealTimerNum < kMaxExpiriesPerTick) {
        const WORD16 id = slot.HeaderId;
        SendTimerMsg(id);
        // Unlinked before AfterExpiry, which puts the block into another list or back into a slot.
        UnlinkFrom(slot, id, false);
        AfterExpiry(id);
        // Tested for equality, so the counter steps back once. The next tick then lands on this
        // slot again and continues with what is left.
        if (++s_sdDealTimerNum == kMaxExpiriesPerTick)
            s_dwTickCounter--; // visit the same slot again next tick
    }
    // One lap passes per visit, and counting down the head is enough because the others are
    // relative to it. At the limit this is left to the repeated visit, or the lap would be counted
    // twice.
    if (slot.HeaderId != kNone && s_aTimerCB[slot.HeaderId].dwLoopCounter != 0 &&
        s_sdDealTimerNum < kMaxExpiriesPerTick) {
        s_aTimerCB[slot.HeaderId].dwLoopCounter--;
        slot.dwMaxLength--;
    }
    // Still under the lock, so expiries collected during this call go out with those of the wheel.
    OSS_SoftClockTick();
    UnlockTimersAndSend();
}

void TickProc()
{
#if VOIP_PLATFORM_HOST
    // Stepped ticks run their timer work before the step returns, so that a
    // test sees every expiry of the ticks it stepped.
    if (host::tick_mode() == host::TickMode::Manual) {
        OSS_TimerTick(true);
        return;
    }
#endif
    // The clock callback just signals; the timer work runs in TimerProc.
    VOS_GiveSem(s_TickSem);
}

int TimerProc()
{
    OSS_SetThreadName("TimerTask");
    for (;;) {
        if (VOS_TakeSem(s_TickSem, -1) != VOS_OK)
            continue;
        // Does not wait for a busy lock: the tick is then counted as lost.
        OSS_TimerTick(false);
    }
    return 0;
}

namespace
{
void ResetTables()
{
    s_expired.clear();
    for (WORD16 i = 0; i < OSS_TIMER_BLOCKS; ++i)
        ClearBlock(i);
    // Emptied first, because AppendFree links to the current tail. Ids below OSS_FIRST_TIMER_ID
    // are not put into the free list and so are not handed out.
    s_FreeTimerHeader = s_FreeTimerTail = kNone;
    for (WORD16 i = OSS_FIRST_TIMER_ID; i < OSS_TIMER_BLOCKS; ++i)
        AppendFree(i);
    for (auto &q : s_aLoopQue)
        EmptyQue(q);
    EmptyQue(s_tAbsTimerQue);
    s_dwSettedTimerNum = 0;
    s_dwAbsTimerNum = 0;
    s_dwTickCounter = 0;
    s_sdDealTimerNum = 0;
    s_dwTickLost = 0;
    Count10ms = 0;
    Elapse1s = 0;
    Count1s = 0;
    s_sdTickNum = VOS_GetSysClkRate();
    // Keeps the division below from dividing by 0 and gives SetRelTimer a usable rate.
    if (s_sdTickNum <= 0)
        s_sdTickNum = 100;
    s_wTickInterval = static_cast<WORD16>(1000 / s_sdTickNum);
    s_wMilliTick = 0;
}
} // namespace

// The order matters: tables and clock first, then the semaphore, then the task that waits on it,
// and last the clock connection, whose callback gives that semaphore.
int InitTimer()
{
    ResetTables();
    T_SYS_CLOCK clk{};
    VOS_IniSysClk(&clk);
    OSS_SoftClockStart(&clk);
    s_TickSem = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    if (s_TickSem == nullptr)
        return -1;
    // Set before the task starts, because LockTimers refuses until then.
    s_timersReady = true;
    s_TimerTaskId = VOS_CreateTask("TimerTask", 20, 0, 10240, TimerProc);
    if (s_TimerTaskId == -1) {
        zv_printf("Create print task error in InitTimer()\n");
        return -1;
    }
    if (VOS_ConnectClk(TickProc) != VOS_OK)
        return -1;
    zv_printf("Timer module Initailized success!\n");
    return 0;
}

// Sets up the tables and the soft clock without semaphore, task or clock connection, so time moves
// when a test calls OSS_TimerTick. Without a start value the clock begins as in InitTimer.
void OSS_TimerResetForTest(const T_SYS_CLOCK *start)
{
    s_timersReady = true;
    ResetTables();
    T_SYS_CLOCK clk{};
    if (start != nullptr)
        clk = *start;
    else
        VOS_IniSysClk(&clk);
    OSS_SoftClockStart(&clk);
}

WORD32 GetTickCounter()
{
    return s_dwTickCounter;
}

// Gives the live block, read without the lock, or null for an index outside the table.
T_TMCB *GetTMCBPtrByIndex(WORD32 index)
{
    return index < OSS_TIMER_BLOCKS ? &s_aTimerCB[index] : nullptr;
}

WORD32 OSS_RunningTimers()
{
    return s_dwSettedTimerNum;
}

int OSS_SetSysClkRate(int rate)
{
    return VOS_SetSysClkRate(rate);
}

void OSS_ShowTimeInfo()
{
    zv_printf("\n\n\nRuntime Timer Info:\n");
    zv_printf("TIMER_TOTAL_NUM SETTED_TIMER  SETTED_ABS_TIMER SETTED_REL_TIMER TICK_LOST \n");
    zv_printf("--------------- ------------ ----------------- ---------------- ---------\n");
    Trace(U_TIMERINFO, "%15ld %12ld %17ld %16ld %9ld \n", 500L, static_cast<long>(s_dwSettedTimerNum),
          static_cast<long>(s_dwAbsTimerNum), static_cast<long>(s_dwSettedTimerNum - s_dwAbsTimerNum),
          static_cast<long>(s_dwTickLost));
}

// Shift of the absolute list when the soft clock is set (old - new seconds).
void OSS_AbsTimerShift(long long delta)
{
    T_TIMER_QUE &q = s_tAbsTimerQue;
    WORD16 cur = q.HeaderId;
    long long carry = delta;
    // Changing one count moves every block behind it. A negative shift larger than the head's
    // count sets that to 0 and carries the rest on: counts 3 and 4 with a shift of -5 become 0 and
    // 2, so totals 3 and 7 become 0 and 2.
    while (cur != kNone) {
        T_TMCB &b = s_aTimerCB[cur];
        long long v = static_cast<long long>(b.dwRemainSec) + carry;
        if (v >= 0) {
            b.dwRemainSec = static_cast<WORD32>(v);
            break;
        }
        b.dwRemainSec = 0;
        carry = v;
        cur = b.NextTimer;
    }
    // Keep the running total equal to the sum of the counts.
    WORD32 total = 0;
    for (WORD16 i = q.HeaderId; i != kNone; i = s_aTimerCB[i].NextTimer)
        total += s_aTimerCB[i].dwRemainSec;
    q.dwMaxLength = total;
}

WORD32 OSS_TickLost()
{
    return s_dwTickLost;
}

// Counts ticks, not milliseconds: at 100 ticks per second, secondPassed is true on every 100th
// call.
void OSS_SoftClockMilliTick(bool &secondPassed)
{
    s_wMilliTick++;
    secondPassed = s_wMilliTick >= s_sdTickNum;
    if (secondPassed)
        s_wMilliTick = 0;
}

bool OSS_AbsAllowed()
{
    // False once 500 or more expiries have been handled in the current tick.
    return s_sdDealTimerNum <= 499;
}
WORD16 OSS_TickInterval()
{
    return s_wTickInterval;
}
