// Module end: the key pages from the phone and the key events to it, with
// their queue of unacknowledged copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <mutex>
#include <vector>

#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Changes of the queue from the link process and the UDP thread never
// interleave.
std::mutex s_queueLock;
// Head of a singly linked list, newest entry first. The list owns its entries, which come from
// calloc and are released with free; the functions here read or change it with s_queueLock held.
UdpPackageInfoTag *KeyMessageQueue;

// Takes no lock itself: the caller either holds s_queueLock or has already detached the list from
// KeyMessageQueue.
void FreeAll(UdpPackageInfoTag *p)
{
    while (p != nullptr) {
        UdpPackageInfoTag *next = p->next;
        std::free(p);
        p = next;
    }
}

long Decimal(const char *s, int n)
{
    // The field runs straight on into the text after it, so it is copied out before strtol reads
    // it. Text that does not begin with a number gives 0.
    char tmp[24];
    ExpCopyField(tmp, sizeof tmp, s, static_cast<std::size_t>(n));
    return std::strtol(tmp, nullptr, 10);
}

// The value of a page-text line "<TAG:value>\n"; false when missing or empty.
bool TagValue(const char *text, const char *tag, const char **start, int *len)
{
    const char *p = std::strstr(text, tag);
    if (p == nullptr)
        return false;
    p += std::strlen(tag);
    // The value ends at a closing bracket and newline together, so a bracket inside it is kept.
    // For USER_NAME:bob the start is the b and the length 3.
    const char *q = std::strstr(p, ">\n");
    if (q == nullptr || q == p)
        return false;
    *start = p;
    *len = static_cast<int>(q - p);
    return true;
}

// Two pages of 20 keys give indexes 0 to 39, which is the size of both arrays.
void ClearLed(int idx)
{
    std::atomic_ref<int32_t>(xb_led_s.xb_led_color[idx]).store(0, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(xb_led_s.xb_led_event[idx]).store(0, std::memory_order_relaxed);
}

} // namespace

// Fills page p (0 or 1) of the key table. A key without a marker keeps its old settings; a key
// with a missing item ends the page with -1, and the keys stored before it stay stored.
int ParseExpPerPageCfg(const char *page, const char *end, int p)
{
    // The two tables run in step: the value after kTags[i] ends where kNext[i] begins, so the
    // items must come in this order.
    static const char *const kTags[] = {"KeyNo:", "DssType:", "Value:", "aid:", "PickUpCode:", "Label:"};
    static const char *const kNext[] = {"DssType:", "Value:", "aid:", "PickUpCode:", "Label:", "<"};
    for (int k = 0; k < 20; ++k) {
        char marker[16];
        // The closing bracket and newline belong to the marker, otherwise KEY_1 would also match
        // KEY_10 to KEY_19.
        std::snprintf(marker, sizeof marker, "<KEY_%d>\n", k);
        const char *key = std::strstr(page, marker);
        // strstr searches to the end of the whole text, so a hit at or past end belongs to the
        // next page and counts as missing.
        if (key == nullptr || key >= end)
            continue;
        const char *at = key + std::strlen(marker);
        const char *val[6];
        int len[6];
        // The six items are located before the first one is stored, so a broken key is left
        // entirely as it was.
        for (int i = 0; i < 6; ++i) {
            if (GetKeyItemContent(at, end, kTags[i], kNext[i], &val[i], &len[i]) != 0)
                return -1;
            at = val[i] + len[i];
        }
        DssKeyAttrStruct &a = ExpM_Cfg.ExpKeyAttr[p][k];
        DssKeyAttrStruct old = a;
        a.KeyNo = static_cast<int32_t>(Decimal(val[0], len[0]));
        a.DssType = static_cast<DSS_TYPE>(Decimal(val[1], len[1]));
        ExpCopyField(a.Value, sizeof a.Value, val[2], static_cast<std::size_t>(len[2]));
        a.aid = static_cast<int32_t>(Decimal(val[3], len[3]));
        ExpCopyField(a.PickUpCode, sizeof a.PickUpCode, val[4], static_cast<std::size_t>(len[4]));
        ExpCopyField(a.Label, sizeof a.Label, val[5], static_cast<std::size_t>(len[5]));
        // Compares the stored forms, old against new. A change in KeyNo alone keeps the LED; a
        // change in what the key does or shows clears it, because the old colour belonged to the
        // old setting.
        if (a.DssType != old.DssType || a.aid != old.aid || std::strcmp(a.Value, old.Value) != 0 ||
            std::strcmp(a.PickUpCode, old.PickUpCode) != 0 || std::strcmp(a.Label, old.Label) != 0)
            ClearLed(p * 20 + k);
    }
    return 0;
}

// Takes over whatever parts the text holds and leaves the rest of the record alone. A page that
// stops at a broken key does not hold up the other page or the fields after it.
int ParseRevExpCfg(const char *text)
{
    if (text == nullptr)
        return -1;
    const char *textEnd = text + std::strlen(text);
    for (int p = 0; p < 2; ++p) {
        char marker[24];
        // Pages count from 1 in the text and from 0 in the table: EXP_CFG_PAGE_1 fills
        // ExpKeyAttr[0].
        std::snprintf(marker, sizeof marker, "<EXP_CFG_PAGE_%d>\n", p + 1);
        const char *page = std::strstr(text, marker);
        if (page == nullptr)
            continue;
        // A page's keys end where the next page begins: a key missing on
        // the first page is not taken from the second.
        const char *end = std::strstr(page + std::strlen(marker), "<EXP_CFG_PAGE_");
        ParseExpPerPageCfg(page, end != nullptr ? end : textEnd, p);
    }
    const char *v;
    int n;
    if (TagValue(text, "<USER_NAME:", &v, &n))
        ExpCopyField(ExpM_Cfg.UserName, sizeof ExpM_Cfg.UserName, v, static_cast<std::size_t>(n));
    if (TagValue(text, "<PASS_WORD:", &v, &n))
        ExpCopyField(ExpM_Cfg.PassWord, sizeof ExpM_Cfg.PassWord, v, static_cast<std::size_t>(n));
    if (TagValue(text, "<SELF_HOST:", &v, &n))
        ExpStore(ExpM_Cfg.SelfHost, Decimal(v, n));
    if (TagValue(text, "<HOST_ADDR:", &v, &n))
        ExpCopyField(ExpM_Cfg.HostAddr, sizeof ExpM_Cfg.HostAddr, v, static_cast<std::size_t>(n));
    if (TagValue(text, "<ScreensaverMode:", &v, &n)) {
        int mode = static_cast<int>(Decimal(v, n));
        ExpStore(ExpM_Cfg.ScreensaverTimeMode, mode);
        if (gExpLinkHooks.SetScreensaverMode)
            gExpLinkHooks.SetScreensaverMode(mode);
    }
    return 0;
}

int AddPackageToQuene(int id, const char *text)
{
    // calloc starts both counters at 0. The entry is filled before the lock is taken, so the lock
    // covers just the two pointer writes.
    auto *e = static_cast<UdpPackageInfoTag *>(std::calloc(1, sizeof(UdpPackageInfoTag)));
    if (e == nullptr)
        return -1;
    e->id = id;
    ExpCopyField(e->message, sizeof e->message, text, std::strlen(text));
    std::lock_guard<std::mutex> g(s_queueLock);
    e->next = KeyMessageQueue;
    KeyMessageQueue = e;
    return 0;
}

// Returns -1 only for an empty queue. An id that is not found gives 0, so a repeated
// acknowledgement does no harm.
int DeleteMessageQueueItem(int id)
{
    std::lock_guard<std::mutex> g(s_queueLock);
    if (KeyMessageQueue == nullptr)
        return -1;
    // pp points at the link that leads to the entry, so removing the head needs no case of its
    // own.
    for (UdpPackageInfoTag **pp = &KeyMessageQueue; *pp != nullptr; pp = &(*pp)->next) {
        if ((*pp)->id == id) {
            UdpPackageInfoTag *e = *pp;
            *pp = e->next;
            std::free(e);
            return 0;
        }
    }
    return 0;
}

void ClearMessageQueue()
{
    UdpPackageInfoTag *all;
    {
        // The list is detached under the lock and freed after it, which keeps the lock short.
        std::lock_guard<std::mutex> g(s_queueLock);
        all = KeyMessageQueue;
        KeyMessageQueue = nullptr;
    }
    FreeAll(all);
}

int KeyMessageQueueCount()
{
    std::lock_guard<std::mutex> g(s_queueLock);
    int n = 0;
    for (UdpPackageInfoTag *p = KeyMessageQueue; p != nullptr; p = p->next)
        ++n;
    return n;
}

void PrintKeyMessage()
{
    // Held through the printing, so that an acknowledgement cannot free an entry being read.
    std::lock_guard<std::mutex> g(s_queueLock);
    for (UdpPackageInfoTag *p = KeyMessageQueue; p != nullptr; p = p->next)
        zv_printf("key message id %d sent %d ticks %d\n", p->id, p->send_times, p->tick_times);
}

int SendKeyMessageToPhone(uint16_t key)
{
    if (ExpLoad(ExpM_Cfg.State) != EXP_STATE_CONNECTED)
        return -1;
    int id = std::rand();
    // With a ten-digit id and five-digit numbers this text is 80 characters, which fits the 128
    // bytes of a queue entry.
    ExpText t;
    t.Add("EXP_KEYEVENT\n")
        .Add("KEYEVENT_ID:%d\n", id)
        .Add("EXP_NO:%d\n", ExpLoad(ExpM_Cfg.ExpNo))
        .Add("EXP_PAGE:%d\n", ExpLoad(ExpM_Cfg.ExpPage))
        .Add("EXP_KEYNO:%d\n", key);
    if (!t.ok())
        return -1;
    // Queued first: the phone's answer, taken on the receive thread, may come
    // before the send returns.
    AddPackageToQuene(id, t.data());
    ExpMSendText(t.data(), t.size());
    return 0;
}

// One tick for every queued event. An event is sent again at ticks 10, 20 and 30; still unanswered
// at tick 40, after four sends in all, it means the phone is lost.
int CheckMessageQueue()
{
    // Copies are gathered under the lock and sent after it, so no send runs with the queue locked.
    std::vector<std::array<char, 128>> resend;
    bool lost = false;
    {
        std::lock_guard<std::mutex> g(s_queueLock);
        for (UdpPackageInfoTag *p = KeyMessageQueue; p != nullptr; p = p->next) {
            if (++p->tick_times % 10 != 0)
                continue;
            if (p->send_times >= 3) {
                lost = true;
                break;
            }
            ++p->send_times;
            resend.emplace_back();
            std::memcpy(resend.back().data(), p->message, sizeof p->message);
        }
        // One lost event drops the whole queue. ClearMessageQueue cannot be called here, as it
        // would lock s_queueLock a second time.
        if (lost) {
            FreeAll(KeyMessageQueue);
            KeyMessageQueue = nullptr;
        }
    }
    // Copies gathered earlier in this pass are dropped too, since the link they were meant for is
    // given up.
    if (lost) {
        ExpStore(ExpM_Cfg.State, EXP_STATE_UNCONNECTED);
        uint16_t no = ExpLoad(ExpM_Cfg.ExpNo);
        ExpPostLcm(EXP_EVENT_UNCONNECT, &no, sizeof no);
        return -1;
    }
    for (const auto &m : resend)
        ExpMSendText(m.data(), strnlen(m.data(), m.size()));
    return 0;
}

int ExpRcvKeyAckHandler(const char *text)
{
    long id, key;
    // Both numbers must be there before anything changes; an incomplete answer leaves the event
    // queued for its next resend.
    if (ExpNumBetween(text, "KEYEVENT_ID:", "EXP_KEYNO:", &id) != 0 ||
        ExpNumAfter(text, "EXP_KEYNO:", &key) != 0)
        return -1;
    DeleteMessageQueueItem(static_cast<int>(id));
    uint16_t phy[2] = {0, static_cast<uint16_t>(key)};
    ExpPostLcm(EV_LCM_KEY_ACKED, phy, sizeof phy);
    return 0;
}

int ParseKeyMessage(const char *text, ExpansionKeyMessage *msg)
{
    long no, page, key;
    if (text == nullptr || msg == nullptr || ExpNumBetween(text, "EXP_NO:", "EXP_PAGE:", &no) != 0 ||
        ExpNumBetween(text, "EXP_PAGE:", "EXP_KEYNO:", &page) != 0 ||
        ExpNumAfter(text, "EXP_KEYNO:", &key) != 0)
        return -1;
    // msg is written once all three numbers are found, so on -1 it keeps its old content.
    msg->ExpNo = static_cast<uint16_t>(no);
    msg->ExpPage = static_cast<uint16_t>(page);
    msg->ExpKeyNo = static_cast<uint16_t>(key);
    return 0;
}
