// Phone end of the link: one record per attached module in the
// configuration record, the phone's half of the handshake, the keep-alive
// answer, the page text and the key events from the modules.
#include <cstdio>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_network.h"
#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"

// Holds the last key event received; PhoneRevExpKey overwrites it and posts it from here.
ExpansionKeyMessage Exp_KeyMessage;

namespace
{

// Seconds without a keep-alive, per module number.
std::atomic<int> s_noDetectSec[EXP_MODULE_MAX];
// One count shared by the keep-alives of all modules, not one per module.
std::atomic<unsigned> s_detectCount{0};

// There is no range check here, so n must be valid already: received texts get theirs from
// GetExpNo, and the public senders test it against EXP_MODULE_MAX.
EXPANSION_CFG &Rec(int n)
{
    return CfgBuffer.ExpansionKeyConfig[n];
}
uint32_t OwnAddr()
{
    return GetIpAddrOfEth03682ForExp();
}

void PostBoth(WORD16 event, int32_t n)
{
    ExpPostFxs(event, &n, sizeof n);
    ExpPostLcm(event, &n, sizeof n);
}

// A text that did not fit its buffer is dropped whole and reported as -1, so a module does not get
// a cut reply.
int Reply(int n, ExpText &t)
{
    return t.ok() ? PhoneSendText(n, t.data(), t.size()) : -1;
}

// Second half of the handshake. The peer address is the sender's, but the port is the fixed link
// port and not the one the packet came from. IsUsed is set after the addresses and the number it
// vouches for.
void OnSynAck(const char *, int n, uint32_t ip)
{
    EXPANSION_CFG &r = Rec(n);
    ExpStore(r.ExpPhyInfo.PeerIpAddr, ip);
    ExpStore(r.ExpPhyInfo.PeerPort, EXP_LINK_PORT);
    ExpStore(r.ExpPhyInfo.SelfIpAddr, OwnAddr());
    ExpStore(r.ExpPhyInfo.SelfPort, EXP_LINK_PORT);
    ExpStore(r.ExpNo, n);
    ExpStore(r.ExpPhyInfo.IsUsed, 1);
    // Only a record at State 0 raises the connect event. A handshake repeated at State 1 or 2
    // refreshes the addresses and is answered again, without a second event.
    if (ExpLoad(r.State) == 0) {
        ExpStore(r.State, 2);
        PostBoth(EXP_EVENT_CONNECT, n);
    }
    ExpText t;
    t.Add("EXP_SYN_ACK_OK\n").Add("EXP_NO:%d", n);
    Reply(n, t);
}

void OnCfgGet(const char *, int n, uint32_t)
{
    // Flag 0 marks the page text as the answer to a request, which puts EXP_CFG_GET_ACK in front
    // of it.
    SendPhoneCfg2Exp(n, 0);
}
void OnKeyEvent(const char *text, int n, uint32_t)
{
    PhoneRevExpKey(text, n);
}
// A module's keep-alives begin some seconds after its handshake, later
// than the supervision gives a silent module up. A keep-alive from the
// module that made the handshake takes its record back in use, so the
// status writers reach it again.
void OnDetect(const char *text, int n, uint32_t ip)
{
    EXPANSION_CFG &r = Rec(n);
    // Worked out before anything is written, because the store below changes IsUsed. The number
    // and address must both match the earlier handshake, so a keep-alive from another address does
    // not revive the record.
    const bool back = ExpLoad(r.ExpPhyInfo.IsUsed) == 0 && ExpLoad(r.ExpNo) == n && ip != 0 &&
                      ExpLoad(r.ExpPhyInfo.PeerIpAddr) == ip;
    if (back)
        ExpStore(r.ExpPhyInfo.IsUsed, 1);
    ExpDetectEventHandler(text, n);
    // Posted last, when ExpDetectEventHandler has already put State back to 2.
    if (back)
        PostBoth(EXP_EVENT_CONNECT, n);
}
// Registration and voice-mail status have no writer in this build.
void Nothing(const char *, int, uint32_t) {}

struct PhoneDispatch {
    const char *name;
    void (*handle)(const char *text, int n, uint32_t ip);
};

// PhoneRecvExpM searches for these names anywhere in the text and stops at the first hit, so a new
// name that contains another, or can occur in another message's body, makes the order matter.
constexpr PhoneDispatch kPhoneDispatch[] = {
    {"EXP_SYN_ACK", OnSynAck},        {"CFG_GET_EVENT", OnCfgGet},  {"REGISTER_GET_EVENT", Nothing},
    {"VOICEMAIL_GET_EVENT", Nothing}, {"EXP_KEYEVENT", OnKeyEvent}, {"SOCKET_DETECT_EVENT", OnDetect},
};

// Writes two pages of 20 keys. Page headers count from 1 while keys count from 0, so
// ExpKeyAttr[1][0] appears as <KEY_0> under <EXP_CFG_PAGE_2>. Overflow is not tested here; the
// caller checks ok() once at the end.
void AddKeys(ExpText &t, const EXPANSION_CFG &r)
{
    for (int p = 0; p < 2; ++p) {
        t.Add("<EXP_CFG_PAGE_%d>\n", p + 1);
        for (int k = 0; k < 20; ++k) {
            const DssKeyAttrStruct &a = r.ExpKeyAttr[p][k];
            t.Add("<KEY_%d>\n", k)
                .Add("KeyNo:%d\n", a.KeyNo)
                .Add("DssType:%d\n", static_cast<int>(a.DssType));
            // The length is bounded by the field size, so a value that fills its field without a
            // terminator is not read past its end.
            t.Add("Value:").AddText(a.Value, strnlen(a.Value, sizeof a.Value)).Add("\n");
            t.Add("aid:%d\n", a.aid);
            t.Add("PickUpCode:").AddText(a.PickUpCode, strnlen(a.PickUpCode, sizeof a.PickUpCode)).Add("\n");
            t.Add("Label:").AddText(a.Label, strnlen(a.Label, sizeof a.Label)).Add("\n");
        }
    }
}

} // namespace

// Takes the one character after the tag: "EXP_NO:3" gives 3, while "EXP_NO:7", a missing tag or a
// text ending at the colon gives -1.
int GetExpNo(const char *text)
{
    const char *p = std::strstr(text, "EXP_NO:");
    if (p == nullptr)
        return -1;
    char c = p[7];
    return c >= '0' && c <= '5' ? c - '0' : -1;
}

// Returns 0 when at least one module is in use and -1 when none is, so it must not be read as a
// boolean. It says nothing about a particular module.
int CheckExpMUsed()
{
    for (int n = 0; n < EXP_MODULE_MAX; ++n)
        if (ExpLoad(Rec(n).ExpPhyInfo.IsUsed) == 1)
            return 0;
    return -1;
}

// Returns 0 for an acknowledgement, which needs both "ACK" and a closed EVENT_ID:{...}.
// EXP_SYN_ACK also contains "ACK" and reaches its handler only because the closed id is absent.
int CheckRcvMessageACK(const char *text)
{
    const char *id = std::strstr(text, "EVENT_ID:{");
    if (std::strstr(text, "ACK") == nullptr || id == nullptr || std::strchr(id, '}') == nullptr)
        return -1;
    // The phone end queues none of its messages: nothing to remove.
    return 0;
}

// The phone's own address is read again for every send, so a changed address takes effect at once.
// The peer comes from the record, and IsUsed is not looked at: choosing a live module is the
// caller's task.
int PhoneSendText(int n, const char *text, std::size_t len)
{
    if (n < 0 || n >= EXP_MODULE_MAX)
        return -1;
    EXPANSION_CFG &r = Rec(n);
    uint32_t self = OwnAddr();
    ExpStore(r.ExpPhyInfo.SelfIpAddr, self);
    ExpStore(r.ExpPhyInfo.SelfPort, EXP_LINK_PORT);
    return ExpSendLinkText(self, ExpLoad(r.ExpPhyInfo.PeerIpAddr), ExpLoad(r.ExpPhyInfo.PeerPort), text, len);
}

void PhoneRecvExpM(char *text, uint32_t fromIp, uint16_t fromPort)
{
    (void)fromPort;
    // A text from the phone's own address is its own traffic coming back and must not be handled
    // as a module's.
    if (text == nullptr || fromIp == OwnAddr())
        return;
    if (CheckRcvMessageACK(text) == 0)
        return;
    // The number is required before the dispatch, so even a version check without a valid EXP_NO
    // gets no answer.
    int n = GetExpNo(text);
    if (n < 0)
        return;
    for (const PhoneDispatch &d : kPhoneDispatch) {
        if (std::strstr(text, d.name) != nullptr) {
            d.handle(text, n, fromIp);
            return;
        }
    }
    if (std::strstr(text, "CHECK_VERSION_EVENT") != nullptr)
        PhoneCheckVersionAnswer(text, fromIp, fromPort);
}

// Sends module n its key pages and login fields. The use check passes as soon as some module is
// attached, not necessarily n. The credentials are copied into the record first, at most 32
// characters each, and a null one becomes an empty string.
int SendPhoneCfg2Exp(int n, int websaveflag)
{
    if (n < 0 || n >= EXP_MODULE_MAX || CheckExpMUsed() != 0)
        return -1;
    EXPANSION_CFG &r = Rec(n);
    const char *user = CfgGetLoginUserName(0);
    const char *pass = CfgGetAdminPassword();
    ExpCopyField(r.UserName, sizeof r.UserName, user ? user : "", user ? strnlen(user, 32) : 0);
    ExpCopyField(r.PassWord, sizeof r.PassWord, pass ? pass : "", pass ? strnlen(pass, 32) : 0);
    ExpStore(r.ExpPhyInfo.SelfIpAddr, OwnAddr());
    ExpStore(r.ExpPhyInfo.SelfPort, EXP_LINK_PORT);
    ExpText t(EXP_PAGE_MSG_SIZE);
    if (websaveflag == 0)
        t.Add("EXP_CFG_GET_ACK\n");
    t.Add("EXP_CFG_SAVE_EVENT\n");
    AddMessageID(t);
    t.Add("EXP_NO:%d\n", ExpLoad(r.ExpNo));
    AddKeys(t, r);
    t.Add("<USER_NAME:").AddText(r.UserName, std::strlen(r.UserName)).Add(">\n");
    t.Add("<PASS_WORD:").AddText(r.PassWord, std::strlen(r.PassWord)).Add(">\n");
    t.Add("<END>");
    // A single test covers every Add above; a page text that is too long is logged and not sent at
    // all.
    if (!t.ok()) {
        zv_printf("SendPhoneCfg2Exp: page text of module %d over %d bytes\n", n,
                  static_cast<int>(EXP_PAGE_MSG_SIZE));
        return -1;
    }
    return PhoneSendText(n, t.data(), t.size());
}

// The tags must come in the order EXP_NO, EXP_PAGE, EXP_KEYNO, since each number is read up to the
// next tag. The event is posted only when all three parse; otherwise nothing is posted and no
// acknowledgement goes out.
int PhoneRevExpKey(const char *text, int n)
{
    long no, page, key;
    if (std::strstr(text, "EXP_PAGE:") == nullptr || ExpNumAfter(text, "EXP_KEYNO:", &key) != 0)
        return -1;
    if (ExpNumBetween(text, "EXP_NO:", "EXP_PAGE:", &no) != 0 ||
        ExpNumBetween(text, "EXP_PAGE:", "EXP_KEYNO:", &page) != 0)
        return -1;
    Exp_KeyMessage.ExpNo = static_cast<uint16_t>(no);
    Exp_KeyMessage.ExpPage = static_cast<uint16_t>(page);
    Exp_KeyMessage.ExpKeyNo = static_cast<uint16_t>(key);
    ExpPostFxs(EXPENSION_EVENT_KEY_SYN, &Exp_KeyMessage, sizeof Exp_KeyMessage);
    // The id is repeated in the acknowledgement. Its parse result is not tested, so a text without
    // an id is still answered.
    long id = 0;
    ExpNumBetween(text, "KEYEVENT_ID:", "EXP_NO:", &id);
    ExpText t;
    t.Add("EXP_KEYEVENT_ACK\n").Add(" KEYEVENT_ID:%ld\n", id).Add("EXP_KEYNO:%ld", key);
    return Reply(n, t);
}

// Setting State to 2 is the sign of life that PhoneCheckExpMConn looks for and takes down to 1
// again.
int ExpDetectEventHandler(const char *text, int n)
{
    EXPANSION_CFG &r = Rec(n);
    ExpStore(r.State, 2);
    // Every 600th keep-alive, counted over all modules, also refreshes the peer address, port and
    // page from the text. The address and port are stored together or not at all; the page is
    // optional.
    if (++s_detectCount % 600 == 0) {
        long ip, port, page;
        if (ExpNumBetween(text, "EXP_IP:", "EXP_PORT:", &ip) == 0 &&
            ExpNumBetween(text, "EXP_PORT:", "EXP_NO:", &port) == 0 &&
            std::strstr(text, "EXP_NO:") != nullptr) {
            ExpStore(r.ExpPhyInfo.PeerIpAddr, static_cast<uint32_t>(ip));
            ExpStore(r.ExpPhyInfo.PeerPort, static_cast<uint16_t>(port));
            if (ExpNumBetween(text, "EXP_PAGE:", "END", &page) == 0)
                ExpStore(r.ExpPage, static_cast<uint16_t>(page));
        }
    }
    ExpText t;
    t.Add("SOCKET_DETECT_EVENT_ACK\n").Add("EXP_NO:%d\n", n);
    return Reply(n, t);
}

// State 2 means a keep-alive came since the last call. The call that sees it lowers State to 1 and
// leaves the count at 1; the next two raise it to 2 and 3, and the third finds 3 > 2 and gives the
// module up. Calls are meant to be one second apart.
void PhoneCheckExpMConn()
{
    for (int n = 0; n < EXP_MODULE_MAX; ++n) {
        EXPANSION_CFG &r = Rec(n);
        if (ExpLoad(r.ExpPhyInfo.IsUsed) == 0) {
            s_noDetectSec[n] = 0;
            continue;
        }
        if (ExpLoad(r.State) == 2) {
            s_noDetectSec[n] = 0;
            ExpStore(r.State, 1);
        } else if (s_noDetectSec[n].load() > 2) {
            // A record already at State 0 is released without a disconnect event, so listeners
            // hear of a loss once.
            if (ExpLoad(r.State) != 0) {
                PostBoth(EXP_EVENT_UNCONNECT, n);
                ExpStore(r.State, 0);
            }
            s_noDetectSec[n] = 0;
            ExpStore(r.ExpPhyInfo.IsUsed, 0);
        }
        ++s_noDetectSec[n];
    }
}

// The phone end queues nothing, so there is nothing to resend.
void CheckPhoneMessageQueue() {}

// Records are replaced by plain assignment and not through ExpStore, so no other thread may be
// using them during the call.
void ExpPhoneResetForTest()
{
    for (auto &c : s_noDetectSec)
        c = 0;
    s_detectCount = 0;
    Exp_KeyMessage = ExpansionKeyMessage{};
    for (auto &r : CfgBuffer.ExpansionKeyConfig)
        r = EXPANSION_CFG{};
}
