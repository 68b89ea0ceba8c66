// Phone end: the status writers to the modules and the answer to a module's
// version check.
#include <cstdio>
#include <cstring>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
#include "host/paths.h"

namespace
{

EXPANSION_CFG &Rec(int n)
{
    return CfgBuffer.ExpansionKeyConfig[n];
}

// The field order is part of the protocol: the module reads each number up to the next tag, and
// the key number up to the first tag of the tail. The name and tail must bring their own newlines.
int SendKeyed(const char *name, int n, int page, int key, const char *tail)
{
    ExpText t;
    t.Add("%s", name);
    AddMessageID(t);
    t.Add("EXP_NO:%d\n", n).Add("EXP_PAGE:%d\n", page).Add("EXP_KEYNO:%d\n", key).Add("%s", tail);
    return t.ok() ? PhoneSendText(n, t.data(), t.size()) : -1;
}

bool Readable(const char *path)
{
    FILE *f = std::fopen(host::path(path).c_str(), "rb");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

} // namespace

// Maps a key index beyond the phone's own k keys to a module, at 40 keys per module and 20 per
// page. Index k + 65 gives module 1, remainder 25, so page 1 and key 5. The outputs are written
// only on success.
int GetDetailMessageInfo(int line, int *expNo, int *page, int *key)
{
    const int k = LineKeyNums + MemoryKeyNums;
    if (line < k)
        return -1;
    // The module whose page and key are computed here.
    const int no = (line - k) / 40, rel = (line - k) % 40;
    if (no >= EXP_MODULE_MAX)
        return -1;
    *expNo = no;
    *page = rel / 20;
    *key = rel % 20;
    return 0;
}

int SendLineStatusToExp(int line, int aid, int status)
{
    int n, page, key;
    if (CheckExpMUsed() != 0 || GetDetailMessageInfo(line, &n, &page, &key) != 0)
        return -1;
    // The longest tail, with two 11-character integers, takes 45 characters and the terminator, so
    // 48 bytes are enough.
    char tail[48];
    // For aid 238 the LINE_AID field is left out, and the module then reports Aid as 0.
    if (aid == 238)
        std::snprintf(tail, sizeof tail, "LINE_STATUS:%d\n", status);
    else
        std::snprintf(tail, sizeof tail, "LINE_STATUS:%d\nLINE_AID:%d\n", status, aid);
    return SendKeyed("EXP_LINE_STATUS\n", n, page, key, tail);
}

// The key position comes ready in the status and is not computed from a line index. Only its
// module number is checked here.
int SendBlfStatusToExp(const ExpansionStatus *st)
{
    if (st == nullptr || CheckExpMUsed() != 0 || st->Key.ExpNo >= EXP_MODULE_MAX)
        return -1;
    char tail[48];
    std::snprintf(tail, sizeof tail, "BLF_STATUS:%d\nBLF_LED_STATUS:%d\n", st->Status, st->Led_Status);
    return SendKeyed("EXP_BLF_STATUS\n", st->Key.ExpNo, st->Key.ExpPage, st->Key.ExpKeyNo, tail);
}

// The result tells whether the message was sent, not whether the line is on hook.
int CheckExpMOnhook(int line)
{
    int n, page, key;
    if (CheckExpMUsed() != 0 || GetDetailMessageInfo(line, &n, &page, &key) != 0)
        return -1;
    return SendKeyed("EXP_ONHOOK\n", n, page, key, "");
}

int CheckExpMOffhook(int line)
{
    int n, page, key;
    if (CheckExpMUsed() != 0 || GetDetailMessageInfo(line, &n, &page, &key) != 0)
        return -1;
    return SendKeyed("EXP_OFFHOOK\n", n, page, key, "");
}

// Recipients are chosen by State, not IsUsed. A failed send does not stop the loop or change the
// result, which is 0 even when no module is connected.
int SendALLExpMStat(const char *text)
{
    if (text == nullptr)
        return -1;
    for (int n = 0; n < EXP_MODULE_MAX; ++n)
        if (ExpLoad(Rec(n).State) != 0)
            PhoneSendText(n, text, std::strlen(text));
    return 0;
}

// Known addresses are searched before free records, so a module keeps its number: with record 0
// free and record 1 in use by addr, the answer is 1 and not 0. A new address gets the lowest free
// record, and -1 means none is left.
int GetValideExpM(uint32_t addr)
{
    for (int n = 0; n < EXP_MODULE_MAX; ++n) {
        const EXP_PHY_INFO &p = Rec(n).ExpPhyInfo;
        if (ExpLoad(p.PeerIpAddr) == addr && ExpLoad(p.PeerPort) == EXP_LINK_PORT && ExpLoad(p.IsUsed) == 1)
            return n;
    }
    for (int n = 0; n < EXP_MODULE_MAX; ++n)
        if (ExpLoad(Rec(n).ExpPhyInfo.IsUsed) == 0)
            return n;
    return -1;
}

void PhoneCheckVersionAnswer(char *text, uint32_t, uint16_t)
{
    int n = GetExpNo(text);
    if (n < 0)
        return;
    // One readable file is enough for HAS_VERSION:1; the second path is tried only when the first
    // cannot be opened.
    int has = Readable("/zvfs/expand_voip") || Readable("/tmp/exp_res.tar") ? 1 : 0;
    ExpText t;
    t.Add("CHECK_VERSION_EVENT_ACK\n HAS_VERSION:%d\nEXP_NO:%d", has, n);
    if (t.ok())
        PhoneSendText(n, t.data(), t.size());
}
