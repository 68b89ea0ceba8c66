// Module end of the link: the link socket and record, the handshake, the
// keep-alive, the connection supervision and the module's requests.
#include <cstdio>
#include <cstring>

#include "Cfg/CfgProduct.h"
#include "Cfg/cfg_network.h"
#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/ip/net_ip.h"

// Joins the module to its phone over UDP text messages and keeps that link supervised.
// CheckConnectState decides when to announce; the phone's EXP_NOTIFY_ACK supplies the module
// number and peer and is answered with EXP_SYN_ACK, and EXP_SYN_ACK_OK then makes the link
// connected and starts the request for the key pages. Received text passes Accepted and goes to
// the first matching row of kModuleDispatch. Senders take the peer from ExpM_Cfg, so it must be
// stored before a reply goes out. The link record is shared between threads, hence ExpLoad and
// ExpStore around its fields.
EXPANSION_CFG ExpM_Cfg;
xb_led_status xb_led_s;
// Keep-alives not yet answered: SocketConnDetect adds one, RevExpDetectEventAck takes one off, and
// more than 3 makes CheckConnectState drop the link.
std::atomic<int> DetectOutTimes{0};
std::atomic<int> CloseDownlinkDelay{6};
std::atomic<int> DownlinkDebug{0};
std::atomic<int> reboot_flag{0};
// CheckConnectState does nothing until this is 1.
std::atomic<int> LCMRestartFinishflag{0};
std::atomic<int> lcmshowflag{0};
// Becomes 1 once the first key pages are taken over; ExpMRecvPhone then makes its two one-time
// requests, marked by HaveUpgrade and HaveRcvLocal.
std::atomic<int> IfCfgSynOk{0};
std::atomic<int> HaveUpgrade{0};
std::atomic<int> HaveRcvLocal{0};
ExpLinkHooks gExpLinkHooks;
HOOK_TABLE_REPORT(gExpLinkHooks);

namespace
{

// Supervision passes since the link was last connected; it sets the rhythm of announcements and
// socket restarts.
std::atomic<int> s_unconnectedSec{0};
std::atomic<int> s_addrErrors{0};

EXP_PHY_INFO &Phy()
{
    return ExpM_Cfg.ExpPhyInfo;
}
uint16_t State()
{
    return ExpLoad(ExpM_Cfg.State);
}
void SetState(uint16_t s)
{
    ExpStore(ExpM_Cfg.State, s);
}
uint16_t ExpNo()
{
    return ExpLoad(ExpM_Cfg.ExpNo);
}

uint32_t LinkAddr()
{
    return GetIpAddrOfEth03682ForExp();
}

// Every module send leaves from the current link address, port 10025.
uint32_t SetSelf()
{
    uint32_t self = LinkAddr();
    ExpStore(Phy().SelfIpAddr, self);
    ExpStore(Phy().SelfPort, EXP_LINK_PORT);
    return self;
}

void SetPeer(uint32_t ip, uint16_t port)
{
    ExpStore(Phy().PeerIpAddr, ip);
    ExpStore(Phy().PeerPort, port);
}

// A text without a number leaves the current one in place.
void TakeExpNo(const char *text)
{
    long n;
    if (ExpNumAfter(text, "EXP_NO:", &n) == 0)
        ExpStore(ExpM_Cfg.ExpNo, static_cast<uint16_t>(n));
}

int SendSynAck()
{
    ExpText t;
    // Unlike in SendRequest, no newline follows the number.
    t.Add("EXP_SYN_ACK\n").Add("EXP_NO:%d", ExpNo());
    return t.ok() ? ExpMSendText(t.data(), t.size()) : -1;
}

// A request: the name line, "EXP_NO:%d\n" and the NUL.
int SendRequest(const char *name)
{
    ExpText t;
    // With module number 2, the DND request reads DND_GET_EVENT, newline, EXP_NO:2, newline.
    t.Add("%s", name).Add("EXP_NO:%d\n", ExpNo());
    return t.ok() ? ExpMSendText(t.data(), t.size()) : -1;
}

// Handshake step 2: an answer to the announcement on the link socket.
void OnNotifyAck(char *text, uint32_t ip, uint16_t port)
{
    InitNetIpTimes = 0;
    TakeExpNo(text);
    // Must come before the answer, which is sent to the stored peer. Accepted also checks the
    // coming EXP_SYN_ACK_OK against this address.
    SetPeer(ip, port);
    SendSynAck();
}

void OnSynAckOk(char *text, uint32_t ip, uint16_t port)
{
    TakeExpNo(text);
    // A repeated EXP_SYN_ACK_OK on a live link does not announce the connection to the screen
    // again.
    if (State() != EXP_STATE_CONNECTED) {
        // Keep-alives counted while still announcing belong to no link.
        DetectOutTimes = 0;
        uint16_t no = ExpNo();
        ExpPostLcm(EXP_EVENT_CONNECT, &no, sizeof no);
    }
    SetState(EXP_STATE_CONNECTED);
    // Starts the downlink count. CheckConnectState reads 1, 2 and 3 on its next passes and opens
    // the downlink on the third.
    ExpStore(ExpM_Cfg.OpenDownlinkSec, 1);
    SetPeer(ip, port);
    SendRequest("CFG_GET_EVENT\n");
}

void OnCfgSave(char *text, uint32_t, uint16_t)
{
    // The keys are stored before the screen is told, so that it finds the new ones.
    ParseRevExpCfg(text);
    ExpPostLcm(EV_LCM_EXP_CFG_CHANGED, nullptr, 0);
    SendExpVerMessageToPhone();
    ExpText t;
    t.Add("EXP_CFG_SAVE_EVENT_ACK\n");
    SetMessageID(text, t);
    if (t.ok())
        ExpMSendText(t.data(), t.size());
    // Set at the end, so the one-time requests wait for the next accepted datagram.
    IfCfgSynOk = 1;
}

void OnCfgGetAck(char *, uint32_t, uint16_t)
{
    // Once the phone has confirmed the page request, the registration state is asked for.
    ExpMSendRegisterReq();
}
void OnKeyAck(char *text, uint32_t, uint16_t)
{
    ExpRcvKeyAckHandler(text);
}
void OnDetectAck(char *text, uint32_t, uint16_t)
{
    RevExpDetectEventAck(text);
}
// Gives a known message a row of its own that does nothing.
void Ignore(char *, uint32_t, uint16_t) {}

// Handlers that other parts of the link fill.
template <ExpLinkRecv ExpLinkHooks::*slot> void Hooked(char *text, uint32_t ip, uint16_t port)
{
    // Read at each call, because the table is constant while the hooks are filled at run time.
    if (ExpLinkRecv h = gExpLinkHooks.*slot)
        h(text, ip, port);
}

// The name is looked for anywhere in the text, not just on its first line.
struct Dispatch {
    const char *name;
    ExpLinkRecv handle;
};

// The first name found decides; names that contain others come first.
constexpr Dispatch kModuleDispatch[] = {
    {"EXP_NOTIFY_ACK", OnNotifyAck},
    {"EXP_SYN_ACK_OK", OnSynAckOk},
    {"EXP_CFG_SAVE_EVENT", OnCfgSave},
    {"EXP_CFG_GET_ACK", OnCfgGetAck},
    {"EXP_KEYEVENT_ACK", OnKeyAck},
    {"EXP_REGISTER_STATUS", ExpRevRegisterStatus},
    {"EXP_DND_STATUS", ExpRevDndStatus},
    {"EXP_FORWARD_STATUS", ExpRevForwardStatus},
    {"EXP_RECORD_STATUS", ExpRevRecordStatus},
    {"EXP_HOLD_STATUS", ExpRevHoldStatus},
    {"EXP_VOICEMAIL_STATUS", ExpRevVoiceMailStatus},
    {"EXP_LINE_STATUS", ExpRevLineStatus},
    {"EXP_BLF_STATUS", ExpRevBlfStatus},
    {"EXP_SCREENSAVER", ExpRevScreensaver},
    {"SEND_PHONEBOOK_NOTIFY", Ignore},
    {"NOFIGY_GET_LOCAL_INFO", Hooked<&ExpLinkHooks::GetLocalInfo>},
    {"NOTIFY_LOCAL_PB_MODIFY", Hooked<&ExpLinkHooks::LocalPbModify>},
    {"SOCKET_DETECT_EVENT_ACK", OnDetectAck},
    {"CHECK_VERSION_EVENT_ACK", Hooked<&ExpLinkHooks::CheckVersionAck>},
    {"EXP_RESTART", ExpRevRestart},
    {"EXP_REBOOT", ExpRevReboot},
    {"EXP_CALL_TEST", ExpRevCallTest},
    {"EXP_LED_EVENT", ExpRevLedEvent},
};

// Only the linked phone may speak on a live link; before that only the
// handshake and the keep-alive answer of the phone that answered count.
bool Accepted(const char *text, uint32_t ip, uint16_t port)
{
    // Address 0 means that no phone has answered yet.
    uint32_t peer = ExpLoad(Phy().PeerIpAddr);
    if (State() == EXP_STATE_CONNECTED)
        return peer != 0 && ip == peer && port == ExpLoad(Phy().PeerPort);
    // Taken from any address, since this message is what makes the peer known.
    if (std::strstr(text, "EXP_NOTIFY_ACK") != nullptr)
        return true;
    // The port is not compared here; OnSynAckOk stores the sender's port afresh.
    if (std::strstr(text, "EXP_SYN_ACK_OK") != nullptr ||
        std::strstr(text, "SOCKET_DETECT_EVENT_ACK") != nullptr)
        return peer != 0 && ip == peer;
    return false;
}

} // namespace

int IsExpMNull()
{
    // 0xFFFF stands for no number given yet, as InitExpCfg sets it. Note the sense: -1 means no
    // number, 0 means there is one.
    return ExpNo() == 0xFFFF ? -1 : 0;
}

void InitExpCfg()
{
    ExpM_Cfg = EXPANSION_CFG{};
    ExpM_Cfg.ExpKeyNo = 0xFFFF;
    ExpM_Cfg.ExpNo = 0xFFFF;
    if (gExpLinkHooks.InitCurPage)
        gExpLinkHooks.InitCurPage();
}

int InitExpTransUdp()
{
    // A second call while the socket is open fails before it can reset the record of a live link.
    if (ExpKeyUdpFlag)
        return -1;
    NODE_INFO n{};
    n.SrcIpAddr = LinkAddr();
    n.SrcPort = EXP_LINK_PORT;
    n.Event = UDP_EVENT_EXP_LINK;
    n.Pno = 0xFFFF;
    n.bNetLayerID = 1;
    n.NetId = 0;
    // The record first: the receive thread reads it from the socket's first
    // datagram on.
    InitExpCfg();
    int pos = CreateUdpSocket(&n);
    // Position 0 is treated as failure, so the flag stays clear and a later call can try again.
    if (pos == 0)
        return -1;
    ExpKeyPos = pos;
    ExpKeyUdpFlag = 1;
    return 0;
}

int ExpMSendText(const char *text, std::size_t len)
{
    // The own address is read anew for each send, so a changed address takes effect with the next
    // message.
    uint32_t self = SetSelf();
    return ExpSendLinkText(self, ExpLoad(Phy().PeerIpAddr), ExpLoad(Phy().PeerPort), text, len);
}

void ExpMRecvPhone(char *text, uint32_t fromIp, uint16_t fromPort)
{
    // A datagram from the module's own address is its own and is dropped.
    if (text == nullptr || fromIp == LinkAddr())
        return;
    if (!Accepted(text, fromIp, fromPort))
        return;
    // exchange returns the old value, so each request is made once even if two threads arrive
    // together.
    if (IfCfgSynOk.load() == 1) {
        if (HaveUpgrade.exchange(1) == 0)
            ExpMSendVersionUpdateReq();
        if (HaveRcvLocal.exchange(1) == 0 && gExpLinkHooks.FetchPhoneBook)
            gExpLinkHooks.FetchPhoneBook();
    }
    for (const Dispatch &d : kModuleDispatch) {
        if (std::strstr(text, d.name) != nullptr) {
            d.handle(text, fromIp, fromPort);
            return;
        }
    }
}

// Handshake step 1: the answer to the announcement on the check group.
void ExpAckCheck(char *text, uint32_t fromIp, uint16_t)
{
    // Answers count only between the announcement and the connection; a late one cannot disturb a
    // live link.
    if (text == nullptr || State() != EXP_STATE_ANNOUNCED || std::strstr(text, "EXP_NOTIFY_ACK") == nullptr)
        return;
    InitNetIpTimes = 0;
    // Written for every answer, so one without EXP_NOTIFY_IP_CHANGE clears the flag, and it is in
    // place before initNetIp runs.
    WanIpConflict = std::strstr(text, "EXP_NOTIFY_IP_CHANGE") != nullptr ? 1 : 0;
    initNetIp();
    TakeExpNo(text);
    // The answer came over the check group, so its source port is passed over and the link port is
    // used.
    SetPeer(fromIp, EXP_LINK_PORT);
    SendSynAck();
}

void ExpSocketErrorCheck(uint16_t port, int err)
{
    if (port != EXP_LINK_PORT || err != 99)
        return;
    initNetIp();
    // fetch_add returns the count before the addition: the fifth error gives 4 + 1 and is the
    // first to be reported.
    if (s_addrErrors.fetch_add(1) + 1 >= 5)
        ExpPostLcm(EXP_NO_SELF_ADDR, nullptr, 0);
}

// Sends one keep-alive, also while merely announced, but not with a restart pending.
int SocketConnDetect()
{
    if (State() == EXP_STATE_UNCONNECTED || reboot_flag.load() != 0)
        return -1;
    uint32_t self = SetSelf();
    ExpText t;
    t.Add("SOCKET_DETECT_EVENT\n")
        .Add("EXP_IP:%d\n", static_cast<int32_t>(self))
        .Add("EXP_PORT:%d\n", EXP_LINK_PORT)
        .Add("EXP_NO:%d\n", ExpNo())
        .Add("EXP_PAGE:%d\n", ExpLoad(ExpM_Cfg.ExpPage))
        .Add("END\n");
    if (!t.ok())
        return -1;
    // Counted before the send, so that a quick answer finds it there to take off.
    ++DetectOutTimes;
    return ExpMSendText(t.data(), t.size());
}

int RevExpDetectEventAck(const char *text)
{
    long n;
    if (ExpNumAfter(text, "EXP_NO:", &n) != 0 || n != ExpNo())
        return -1;
    // The loop stops at 0, so a late answer after a reset cannot push the count below zero. A
    // failed exchange reloads v and tries again.
    int v = DetectOutTimes.load();
    while (v > 0 && !DetectOutTimes.compare_exchange_weak(v, v - 1)) {
    }
    return 0;
}

void CheckIpValide()
{
    char link[16];
    GetInitNetIp(link);
    if (std::strcmp(CfgGetWanIPStr(), link) != 0)
        initNetIp();
}

bool CheckConnectState()
{
    if (LCMRestartFinishflag.load() != 1)
        return false;
    // Called on every pass, but it sends once, when number and peer are known.
    ExpMSendLcmShowToPhone();
    int sec = ExpLoad(ExpM_Cfg.OpenDownlinkSec);
    if (sec > 0) {
        if (State() != EXP_STATE_UNCONNECTED) {
            ExpStore(ExpM_Cfg.OpenDownlinkSec, sec + 1);
            if (sec == 3) {
                ExpSetDownLink(1);
                ExpStore(ExpM_Cfg.OpenDownlinkSec, 0);
            }
        } else {
            // The link fell before the count reached 3, so the downlink is switched off and the
            // count ends.
            ExpSetDownLink(0);
            ExpStore(ExpM_Cfg.OpenDownlinkSec, 0);
        }
    }
    const bool linkUp = DownlinkDebug.load() != 0 || BSPGetWanLinkStatus() == 1;
    // The fourth unanswered keep-alive drops the link. The count restarts at 0 so that the next
    // link does not inherit it, and queued key events are discarded with the old link.
    if (DetectOutTimes.load() > 3) {
        DetectOutTimes = 0;
        SetState(EXP_STATE_UNCONNECTED);
        ClearMessageQueue();
        uint16_t no = ExpNo();
        ExpPostLcm(EXP_EVENT_UNCONNECT, &no, sizeof no);
    }
    bool announce = false;
    if (State() == EXP_STATE_CONNECTED) {
        s_unconnectedSec = 0;
    } else {
        int n = ++s_unconnectedSec;
        // With the network up, pass 6 reports connecting and pass 12 unconnected; every sixth pass
        // rechecks the address and restarts the socket.
        if (n % 6 == 0) {
            if (linkUp) {
                CheckIpValide();
                ExpSocketRestart();
                if (n == 6)
                    ExpPostLcm(EXP_EVENT_CONNECTING, nullptr, 0);
                else if (n == 12)
                    ExpPostLcm(EXP_EVENT_UNCONNECT, nullptr, 0);
            } else {
                ExpPostLcm(EXP_NETWORK_DOWN, nullptr, 0);
                // Back to 6, so the next report comes six passes later, at 12. If the network has
                // returned by then, that pass reports unconnected, not connecting.
                s_unconnectedSec = n = 6;
            }
        }
        // Due on even passes, 2, 4, 6 and so on, and not while the network is down.
        announce = n % 2 == 0 && linkUp;
    }
    if (gExpLinkHooks.Upkeep)
        gExpLinkHooks.Upkeep();
    return announce;
}

int ExpMSendRegisterReq()
{
    return SendRequest("REGISTER_GET_EVENT\n");
}
int ExpMSendVoiceMailReq()
{
    return SendRequest("VOICEMAIL_GET_EVENT\n");
}
int ExpMSendDNDReq()
{
    return SendRequest("DND_GET_EVENT\n");
}
int ExpMSendForwardReq()
{
    return SendRequest("Forward_GET_EVENT\n");
}
int ExpMSendVersionUpdateReq()
{
    return SendRequest("CHECK_VERSION_EVENT\n");
}

int ExpMSendLcmShowToPhone()
{
    // These exits leave the flag at 0, so the next supervision pass tries again.
    if (lcmshowflag.load() != 0 || IsExpMNull() != 0 || ExpLoad(Phy().PeerIpAddr) == 0)
        return -1;
    lcmshowflag = 1;
    return SendRequest("LCM_SHOW_STATUS\n");
}

int SendExpVerMessageToPhone()
{
    ExpText t;
    t.Add("EXP_VERSION_EVENT\n").Add("EXP_NO:%d\n", ExpNo());
    const char *keys[] = {"VOIP_VERSION:", "IMG_VERSION:", "BOOT_VERSION:"};
    // kind runs down while i runs up: VOIP_VERSION is kind 2, IMG_VERSION 1, BOOT_VERSION 0. The
    // test is on i because the unsigned kind wraps past 0 after the last step.
    for (unsigned kind = 2, i = 0; i < 3; ++i, --kind) {
        char ver[128] = {};
        GetVerShowStr(ver, kind, sizeof ver);
        t.Add("%s", keys[i]).AddText(ver, std::strlen(ver));
    }
    return t.ok() ? ExpMSendText(t.data(), t.size()) : -1;
}

int ExpRebootPending()
{
    return reboot_flag.load();
}

void ExpDownlinkClosed()
{
    ExpStore(ExpM_Cfg.OpenDownlinkSec, 0);
}

int ExpTakeCloseDownlinkDelay()
{
    // The first call gets the initial 6 and later ones 0. The delay is used up even when
    // DownlinkDebug turns the result into 0.
    int d = CloseDownlinkDelay.exchange(0);
    return DownlinkDebug.load() != 0 ? 0 : d;
}

void ExpAnnounceSent()
{
    // From here on ExpAckCheck accepts an answer and SocketConnDetect sends keep-alives.
    SetState(EXP_STATE_ANNOUNCED);
}

void ExpLinkResetForTest()
{
    ClearMessageQueue();
    // Set by hand, as InitExpCfg would also call the InitCurPage hook.
    ExpM_Cfg = EXPANSION_CFG{};
    ExpM_Cfg.ExpKeyNo = 0xFFFF;
    ExpM_Cfg.ExpNo = 0xFFFF;
    xb_led_s = xb_led_status{};
    DetectOutTimes = 0;
    CloseDownlinkDelay = 6;
    DownlinkDebug = 0;
    reboot_flag = 0;
    LCMRestartFinishflag = 0;
    lcmshowflag = 0;
    IfCfgSynOk = 0;
    HaveUpgrade = 0;
    HaveRcvLocal = 0;
    s_unconnectedSec = 0;
    s_addrErrors = 0;
    InitNetIpTimes = 0;
    WanIpConflict = 0;
    ExpKeyPos = 0;
    ExpKeyUdpFlag = 0;
    ExpCheckPos = 0;
    // Clears the hooks as well, so a test must set its own after this call.
    gExpLinkHooks = ExpLinkHooks{};
    ExpPhoneResetForTest();
}
