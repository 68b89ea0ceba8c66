// The SIP process: start-up, the dispatch of its two states, its timers,
// the stack pass and the hand-over of received datagrams to the stack.
#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/sip_call.h"
#include "SIP/sip_pro.h"

#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "BSP/board.h"
#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "Global/text/dotted_quad.h"
#include "MS/ms_scan.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_notify.h"
#include "SIP/sip_register.h"
#include "SIP/sip_subscribe.h"
#include "SIP/vua_answered.h"
#include "SIP/vua_incoming.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_translate.h"

// Runs the SIP process as a two-state message handler. In state 0 the power-on event brings up the
// stack and arms a register timer for each account; after that SIPPro looks each event up in
// kRunning. A register timer that finds its account ready starts registration, and either that or
// the first stack work starts the tick that drives vSipExecute. Datagrams pass through on_received
// to SIPParse, which gives them to a transaction, and a stack pass follows at once. The tables
// here are indexed by account or key, and clear_tables must fill them before the timers run.
WORD16 TimerId_Reg[8];
int SipExeStart;
int HasSendNeedExeEventFlag;
regparam_t regparam[8];
int MWIFlag[8];
char MWIInfoStr[8][64];
int AcctBLFList2Sid[8];
int AcctMWI2Sid[8];
int DssKey2Sid[32];
char BLFListKeyValue[14][256];
char FxoCaller[4][46];
FeatureCodeCtlStruct FeatureCodeCtl[8];
SipProHooks gSipProHooks{};
HOOK_TABLE_REPORT(gSipProHooks);

namespace
{

// Looked up once in SipStartPro; until then it names no process.
PID s_callPid{0, ROS_NULL_PNO};
bool s_keepAliveChain[8]; // one keep-alive chain per account, for good
unsigned s_ledCounter;

bool aid_ok(int aid)
{
    return aid >= 0 && aid < 8;
}

template <typename T> T read_record(const BYTE *data)
{
    // Records are read whole: a short message reads as zeros.
    T rec{};
    const WORD16 len = GET_LENGTH();
    // Copies the shorter of message and record. A 2-byte message read as a 4-byte number fills two
    // bytes and leaves the others zero; extra bytes of a longer message are ignored. The length is
    // that of the message being handled, so this works only inside its handler.
    if (data)
        std::memcpy(&rec, data, len < sizeof rec ? len : sizeof rec);
    return rec;
}

int read_aid(const BYTE *data)
{
    return read_record<int32_t>(data);
}

WORD32 timer_extra(const BYTE *data)
{
    return read_record<TimerEventStruc>(data).extra;
}

bool wan_ok(uint32_t ip)
{
    return ip != 0 && ip != 0xFFFFFFFFu;
}

// The account travels as the timer's extra, which on_reg_start reads back. If no timer could be
// set, the entry becomes TIMER_ID_NONE, so the account does not look as if it were waiting and a
// later activation can try again.
void arm_reg_timer(int aid, WORD32 counts)
{
    const WORD32 id = EXTRA_SET_TIMER(counts, 2, static_cast<WORD32>(aid));
    TimerId_Reg[aid] = id != 0 ? static_cast<WORD16>(id) : TIMER_ID_NONE;
}

// ---- state 1 handlers -----------------------------------------------------------

void on_account_active(BYTE *data)
{
    const int aid = read_aid(data);
    if (!aid_ok(aid))
        return;
    zv_printf("SIP: aid %d========ReActive================\r\n", aid);
    // A stored id means a register start is already on its way; arming another would run two retry
    // chains for the account.
    if (TimerId_Reg[aid] != TIMER_ID_NONE)
        return;
    arm_reg_timer(aid, 10);
    zv_printf("SIP: =======aid %d========will register again============\r\n", aid);
}

// The unregistering REGISTER of an account (deactivation, restart).
void send_unregister(int aid)
{
    const int rid = regparam[aid].regid;
    vua_register_remove(rid);
    vua_register_send_register(rid, nullptr);
    ActionURLReq(2, AccountInfo[aid].RegFrom, nullptr, nullptr, nullptr, nullptr, -1);
}

void on_account_deactive(BYTE *data)
{
    const int aid = read_aid(data);
    if (!aid_ok(aid))
        return;
    zv_printf("SIP: aid %d=======DeActive=============\r\n", aid);
    // Without a running stack, a server address and a network, nothing can be sent, and the
    // account's status is left unchanged.
    if (SipExeStart != 1 || HasSipServerAddr(aid) != 1 || NetIfIsReady() != 1)
        return;
    send_unregister(aid);
    SetRegisterStatus(aid, 0);
    RegReportStruct rep{};
    rep.SipInfo.aid = aid;
    APMsg(EV_CALL_REG_FAIL, &rep, sizeof rep, s_callPid);
    AccountInfo[aid].RegStatus = 0;
}

// The SIP tick (timer 1) runs from the first register start or, when no
// account registers, from the first stack work: the transactions' timers
// (retransmissions, time-outs, redirects) and the resend of an
// unacknowledged 200 need it.
bool s_tickArmed;

void arm_tick(WORD32 aid)
{
    // The tick re-arms itself in on_tick, so it must be started only once; a second start would
    // double the rate of stack passes.
    if (!s_tickArmed) {
        s_tickArmed = true;
        EXTRA_SET_TIMER(100, 1, aid);
    }
}

void on_tick(BYTE *data)
{
    // Re-armed before the pass, so the time the pass takes is not added to the period. At 100
    // counts a second, 6 counts are 60 ms.
    EXTRA_SET_TIMER(6, 1, timer_extra(data));
    vSipExecute();
}

// Tries to start registration and is its own retry loop: each exit for a valid account re-arms the
// timer, except the one where RegStart was called. The waits are 200 counts (2 s) without an
// address or for an account that is not to register, and 100 counts (1 s) while the server address
// or connection is missing.
void on_reg_start(BYTE *data)
{
    const int aid = static_cast<int>(timer_extra(data));
    if (!aid_ok(aid))
        return;
    // The timer has fired, so its id no longer counts; left in place it would make
    // on_account_active ignore the account.
    TimerId_Reg[aid] = TIMER_ID_NONE;
    // An account that does not register keeps its credentials current here
    // (a registration start renews them itself).
    if (CfgGetSIPRegFlag(aid) != 1)
        RegAccountCredentials(aid);
    const uint32_t wan = GetAccountWanIP(aid);
    const int transport = CfgGetSipTransportType(aid);
    // Comes before the test of whether the account registers, so an account that only places or
    // takes calls over UDP gets its socket too.
    if (transport == 0) {
        if (!wan_ok(wan)) {
            arm_reg_timer(aid, 200);
            return;
        }
        IniAccountSipUdp(aid);
    }
    // The account keeps polling while it is switched off, so a changed setting is picked up within
    // 2 s without any event.
    if (CfgGetAccountActive(aid) != 1 || CfgGetAccountValide(aid) != 1 || CfgGetSIPRegFlag(aid) != 1) {
        arm_reg_timer(aid, 200);
        return;
    }
    const int state = transport == 1   ? SipPro::GetSipTcpConnectState(aid)
                      : transport == 2 ? SipPro::GetTLSConnectState(aid)
                                       : 0;
    // UDP has no connection to wait for. TCP must have reached state 2 and TLS state 3 before a
    // REGISTER can go out.
    const bool ready = transport == 0 || (transport == 1 && state == 2) || (transport == 2 && state == 3);
    if (wan_ok(wan) && HasSipServerAddr(aid) == 1 && ready) {
        SipPro::RegStart(aid, 0);
        if (SipExeStart == 0) {
            SipExeStart = 1;
            arm_tick(static_cast<WORD32>(aid));
        }
        // on_keepalive re-arms itself for good, so the flag keeps a later register start from
        // adding a second chain to the account.
        if (transport == 0 && !s_keepAliveChain[aid]) {
            s_keepAliveChain[aid] = true;
            EXTRA_SET_TIMER(500, 5, static_cast<WORD32>(aid));
        }
        return;
    }
    arm_reg_timer(aid, 100);
    zv_printf("SIP: aid %d transport %d state %d, Wait SIP server Address for Register...\n", aid, transport,
              state);
}

// Re-arms even when nothing was sent, so switching to NAT type 2 or changing the interval takes
// effect at the next round.
void on_keepalive(BYTE *data)
{
    const WORD32 extra = timer_extra(data);
    const int aid = static_cast<int>(extra);
    if (aid_ok(aid) && CfgGetNATTraversalType(aid) == 2)
        _vua_send_keep_alive(aid);
    const unsigned secs = CfgGetKeepAliveInterval();
    // Accepts 5 to 120 seconds and otherwise uses 20 seconds: 30 gives 3000 counts, while 0 or 200
    // gives 2000.
    EXTRA_SET_TIMER(secs >= 5 && secs <= 120 ? secs * 100 : 2000, 5, extra);
}

// Starts registration directly, without the address and connection checks that on_reg_start makes.
void on_reregister(BYTE *data)
{
    const int aid = static_cast<int>(timer_extra(data));
    if (aid_ok(aid))
        SipPro::RegStart(aid, 0);
}

bool blinks_status_led()
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_GATEWAY_4:
    case DEVICE_TYPE_FXS_GATEWAY_8:
    case DEVICE_TYPE_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXO_GATEWAY_8:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
    case DEVICE_TYPE_FXS_ADAPTER_1_B:
    case DEVICE_TYPE_FXS_ADAPTER_2_B:
    case DEVICE_TYPE_LIFELINE_ADAPTER_B:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
    case DEVICE_TYPE_RING_LED_PHONE_A:
    case DEVICE_TYPE_RING_LED_PHONE_C:
        return true;
    // For this type only subtype 3 blinks the LED.
    case DEVICE_TYPE_FXS_ADAPTER_2_A:
        return DevSubType == 3;
    default:
        return false;
    }
}

void on_supervise(BYTE *)
{
    // The watchdog is fed only while the scan count is above 1, so it runs on when that condition
    // no longer holds.
    if (scanif_thread_counts.load() > 1)
        ClearWatchDog();
    if (NeedReboot == 5222) {
        for (int aid = 0; aid < AidNums && aid < 8; ++aid) {
            // Only accounts that could have registered get an unregistering REGISTER: active, set
            // to register, with a server address and the network up.
            if (CfgGetUnRegOnReboot(aid) == 1 && CfgGetAccountActive(aid) == 1 &&
                CfgGetSIPRegFlag(aid) == 1 && HasSipServerAddr(aid) == 1 && NetIfIsReady() == 1)
                send_unregister(aid);
        }
    }
    // Every fourth pass inverts the LED; with 25 counts between passes that is about once a
    // second.
    if (blinks_status_led() && ++s_ledCounter >= 4) {
        s_ledCounter = 0;
        InvertLed();
    }
    // AidNums is a run-time value, while the account tables hold 8 entries, hence both bounds.
    for (int aid = 0; aid < AidNums && aid < 8; ++aid)
        RegSupervise(aid);
    EXTRA_SET_TIMER(25, 4, SIP_SUPERVISE_EXTRA);
}

void on_received(BYTE *data)
{
    const WORD16 total = GET_LENGTH();
    // Ensures the header can be read whole and that the subtraction in the length test below
    // cannot wrap.
    if (!data || total < sizeof(UdpAppInfoStruc))
        return;
    UdpAppInfoStruc head;
    std::memcpy(&head, data, sizeof head);
    // A length beyond what the message carries is refused.
    const unsigned len = head.MsgLen;
    // Texts of 60 bytes or fewer are dropped. If the message carries 400 bytes after its header
    // but MsgLen says 500, it is refused, since parsing would run past the end.
    if (len > 60 && len <= total - sizeof(UdpAppInfoStruc)) {
        // Points into the message itself, so descrambling below changes it in place.
        char *text = reinterpret_cast<char *>(data + sizeof(UdpAppInfoStruc));
        // Only datagrams of the UDP service (pos 1 and above) were scrambled;
        // the TCP and TLS links deliver pos 0.
        if (head.pos >= 1)
            EncryptSipPro(static_cast<int>(head.aid), text, static_cast<int>(len));
        SIPParse(text, static_cast<int>(len), head.FromIpAddr, head.FromPort, static_cast<int>(head.aid));
        arm_tick(head.aid);
    }
    // Runs at once, so an answer need not wait for the next tick.
    vSipExecute();
}

// Call-control requests: each goes to the hook of its part.
template <typename Rec, typename Fn> void hand(BYTE *data, Fn fn)
{
    if (!fn) {
        zv_printf("SIPPro: event 0x%x has no handler yet\n", GET_EVENT());
        return;
    }
    // The handler gets a pointer to a copy on this stack, so it may change the record but must not
    // keep the pointer after it returns.
    Rec rec = read_record<Rec>(data);
    fn(&rec);
}

// Also passes the event number, for handlers that serve several events, such as SipCallRelease for
// both release and cancel.
template <typename Rec, typename Fn> void hand_ev(BYTE *data, Fn fn)
{
    if (!fn) {
        zv_printf("SIPPro: event 0x%x has no handler yet\n", GET_EVENT());
        return;
    }
    Rec rec = read_record<Rec>(data);
    fn(&rec, GET_EVENT());
}

void on_send_im(BYTE *data)
{
    LCMSendIMStruct im = read_record<LCMSendIMStruct>(data);
    // The last byte of each text is forced to zero because a full field arrives without a
    // terminator and both are printed as strings.
    im.PhoneNumber[sizeof im.PhoneNumber - 1] = '\0';
    im.msg[sizeof im.msg - 1] = '\0';
    zv_printf("SIP: -----ReqSendIMEvent aid = %u, num = %s,msg = %s----\r\n", static_cast<unsigned>(im.aid),
              im.PhoneNumber, im.msg);
    SipSendIM(&im);
}

// Gives expected events that need no work an entry, so they are not logged as unknown.
void ignore(BYTE *) {}

struct Route {
    WORD16 event;
    void (*run)(BYTE *data);
};

// Searched from the top, and the first match ends the search, so an event needs exactly one entry.
// The record type named in an entry must be the one the sender posts, because only bytes and a
// length arrive.
const Route kRunning[] = {
    {EV_SIP_ACCOUNT_ACTIVE, on_account_active},
    {EV_SIP_ACCOUNT_DEACTIVE, on_account_deactive},
    {EV_SIP_CALL_SETUP, [](BYTE *d) { hand<CS_P_SETUP_Struct>(d, SipPro::CallSetup); }},
    {EV_SIP_CALL_ANSWER, [](BYTE *d) { hand<CS_P_ANSWER_Struct>(d, SipCallAnswer); }},
    {EV_SIP_CALL_RELEASE, [](BYTE *d) { hand_ev<CS_P_RELEASE_Struct>(d, SipCallRelease); }},
    {EV_SIP_CALL_CANCEL, [](BYTE *d) { hand_ev<CS_P_RELEASE_Struct>(d, SipCallRelease); }},
    {EV_SIP_CALL_HOLD, [](BYTE *d) { hand<CS_P_HOLD_Struct>(d, SipCallHold); }},
    {EV_SIP_CALL_RESETUP, [](BYTE *d) { hand<CS_P_SETUP_Struct>(d, SipCallReSetup); }},
    {EV_SIP_CALL_ATTENDED_TRANSFER, [](BYTE *d) { hand_ev<CS_P_REFER_Struct>(d, SipCallTransfer); }},
    {EV_SIP_CALL_BLIND_TRANSFER, [](BYTE *d) { hand_ev<CS_P_REFER_Struct>(d, SipCallTransfer); }},
    {EV_SIP_CALL_REJECT_UNAVAILABLE, [](BYTE *d) { hand_ev<P_CS_SETUP_Struct>(d, SipCallReject); }},
    {EV_SIP_CALL_REJECT, [](BYTE *d) { hand_ev<P_CS_SETUP_Struct>(d, SipCallReject); }},
    {EV_SIP_CALL_REJECT_TIMEOUT, [](BYTE *d) { hand_ev<P_CS_SETUP_Struct>(d, SipCallReject); }},
    {EV_SIP_CALL_FAX_REINVITE, [](BYTE *d) { hand_ev<CS_P_SETUP_Struct>(d, SipCallFaxReInvite); }},
    {EV_SIP_CALL_T38_REINVITE, [](BYTE *d) { hand_ev<CS_P_SETUP_Struct>(d, SipCallFaxReInvite); }},
    {EV_SIP_CALL_FORWARD, [](BYTE *d) { hand<CS_P_MOVE_Struct>(d, SipCallForward); }},
    {EV_SIP_CALL_DTMF_INFO, [](BYTE *d) { hand<CS_P_DTMF_INFO_Struct>(d, SipCallDtmfInfo); }},
    {EV_SIP_CALL_NOTIFY, [](BYTE *d) { hand<CS_P_NOTIFY_Struct>(d, SipCallNotify); }},
    {EV_SIP_CALL_RECORD_INFO, [](BYTE *d) { hand<CS_P_RECORD_INFO_Struct>(d, SipCallRecordInfo); }},
    {ReqSendIMEvent, on_send_im},
    {EV_SIP_LINE_SEIZE_SUBSCRIBE, [](BYTE *d) { hand<CS_P_SUBSCRIBE_Struct>(d, SipLineSeizeSubscribe); }},
    {EV_SIP_CALL_SETUPACK, [](BYTE *d) { hand<CS_P_SETUPACK_Struct>(d, SipCallSetupAck); }},
    {EV_SIP_CALL_RELEASE_ACK, ignore},
    {EV_SIP_CALL_CANCEL_ACK, ignore},
    {EV_SIP_CALL_REINVITE_ANSWER, [](BYTE *d) { hand<CS_P_ANSWER_Struct>(d, SipCallReInviteAnswer); }},
    {EV_SIP_TIMER_TICK, on_tick},
    {EV_SIP_TIMER_REG_START, on_reg_start},
    {EV_SIP_TIMER_SUPERVISE, on_supervise},
    {EV_SIP_TIMER_KEEPALIVE, on_keepalive},
    {EV_SIP_TIMER_REREGISTER, on_reregister},
    {EV_SIP_TIMER_FEATURE, [](BYTE *d) { SipPro::FeatureCodeTimer(timer_extra(d)); }},
    {ReceiveSIPMsgEvent, on_received},
    {SIPNeedExeEvent,
     [](BYTE *) {
         // The account here is only carried along from tick to tick; on_tick does not use it to
         // choose any work.
         arm_tick(0);
         vSipExecute();
     }},
    {EV_SIP_FEATURE_CODE_CALL, [](BYTE *d) { hand<CS_P_SETUP_Struct>(d, SipFeatureCodeCall); }},
};

} // namespace

// ---- start-up --------------------------------------------------------------------------

namespace
{

// The per-account and per-key tables of the process as at start.
void clear_tables()
{
    // Must come before the loop, which then sets the two fields whose starting value is not zero.
    std::memset(regparam, 0, sizeof regparam);
    SipFeatureReset();
    for (FeatureCodeCtlStruct &f : FeatureCodeCtl)
        f = FeatureCodeCtlStruct{-1, -1, 0, 0};
    for (int i = 0; i < 8; ++i) {
        regparam[i].expiry = 3600;
        regparam[i].FailCount = 1;
        MWIFlag[i] = 0;
        MWIInfoStr[i][0] = '\0';
        TimerId_Reg[i] = TIMER_ID_NONE;
        // These id tables use -1 as their empty mark, so they cannot simply be zeroed like the
        // others.
        AcctBLFList2Sid[i] = -1;
        AcctMWI2Sid[i] = -1;
    }
    std::memset(FxoCaller, 0, sizeof FxoCaller);
    std::memset(BLFListKeyValue, 0, sizeof BLFListKeyValue);
    std::memset(MultiKeyState, 0, sizeof MultiKeyState);
    for (int &sid : DssKey2Sid)
        sid = -1;
}

} // namespace

// Sets up tracing, then the stack, then the tables. If vua_init fails, it returns before the
// option and the tables are set.
int SIPStart()
{
    int level;
    // Maps the configured level to a trace level: 0 stays 0, 3 becomes 2, 4 becomes 3 and any
    // other value gives 7.
    switch (CfgGetSyslogLevel()) {
    case 0:
        level = 0;
        break;
    case 3:
        level = 2;
        break;
    case 4:
        level = 3;
        break;
    default:
        level = 7;
        break;
    }
    zv_printf("SIP: sip trace init ...\r\n");
    vsip_trace_initialize_syslog(static_cast<vsip_trace_level_t>(level), "SIPPro");
    vsip_trace_initialize_func(VSIP_INFO1, nullptr);
    if (vua_init() != 0)
        return -1;
    const int one = 1;
    vua_set_option(VUA_OPT_DONT_SEND_101, &one);
    clear_tables();
    return 0;
}

int SipStartPro()
{
    zv_printf("SIP Process Start...\r\n");
    GET_PID("SIPPro", &SIPProPID);
    GET_PID("CallCtlPro", &s_callPid);
    WDTimerStart();
    EXTRA_SET_TIMER(50, 4, SIP_SUPERVISE_EXTRA);
    // A failure is only logged and start-up goes on; vSipExecute skips the transaction passes when
    // there is no stack.
    if (SIPStart() != 0)
        zv_printf("SIP: ###### SIPStart fail!!!\n");
    for (int aid = 0; aid < AidNums && aid < 8; ++aid) {
        RegAccountCredentials(aid);
        // Staggers the accounts so that they do not all register together: account 0 starts after
        // 1200 counts (12 s), account 1 after 15 s and account 7 after 33 s.
        arm_reg_timer(aid, 1200 + 300 * static_cast<WORD32>(aid));
        zv_printf("SIP: aid %d RegTimer Start...\r\n", aid);
    }
    SipPro::sip_tcp_lib_init();
    SipPro::SipsOpen();
    return 0;
}

// ---- the stack pass and parsing -------------------------------------------------------

void vSipExecute()
{
    // One full pass of the stack. The timer passes run ahead of the transaction passes, the
    // clean-up and refresh steps follow, and GetTUReportEvent comes last so that it also finds
    // events raised earlier in the same pass.
    vsip_t *st = vua.j_vsip;
    if (st) {
        vsip_timers_ict_execute(st);
        vsip_timers_nict_execute(st);
        vsip_timers_ist_execute(st);
        vsip_timers_nist_execute(st);
        vsip_ict_execute(st);
        vsip_nict_execute(st);
        vsip_ist_execute(st);
        vsip_nist_execute(st);
    }
    vua_release_terminated_calls();
    vua_release_terminated_registrations();
    vua_release_unused_transactions();
    vua_automatic_refresh();
    vua_automatic_action();
    GetTUReportEvent();
}

void GetTUReportEvent()
{
    SipPro::GetTUReportEvent();
}

// A message the parser refused (a field over its size, a header twice, a
// broken line) is never used: a request gets 400 from its own lines, an
// answer is dropped; one log line either way.
static void refuse_unparsed(const char *text, size_t len, const char *ip, uint32_t fromIp, uint16_t fromPort,
                            int aid)
{
    char answer[4096];
    const int n = vsip_refusal_of_unparsed(text, len, answer, sizeof answer);
    if (n <= 0) {
        zv_printf("SIP: dropped a message from %s:%u that could not be read\n", ip, fromPort);
        return;
    }
    zv_printf("SIP: answered 400 to a request from %s:%u that could not be read\n", ip, fromPort);
    // The refusal goes back the way the request came: over the account's TLS or TCP link, or by
    // UDP to the sender's address. An account outside the table is treated as UDP.
    const int transport = aid >= 0 && aid < 8 ? CfgGetSipTransportType(aid) : 0;
    if (transport == 2)
        SipPro::SipsSendMsg(aid, answer, n);
    else if (transport == 1)
        SipPro::SipTcpSendMsg(aid, answer, n);
    else
        _vua_sendto(answer, n, fromIp, fromPort, 0, aid);
}

// Parses one message and passes it to whoever owns it next. Returns -1 for empty or unreadable
// input and 0 once the message has been dealt with. The event must be freed here only on paths
// where nothing else has taken it.
int SIPParse(const char *text, int len, uint32_t fromIp, uint16_t fromPort, int aid)
{
    if (!text || len <= 0)
        return -1;
    // The datagram has no terminator of its own: parse a terminated copy.
    std::vector<char> copy(text, text + len);
    copy.push_back('\0');
    char ip[kDottedQuadSize];
    DottedQuadText(fromIp, ip);
    // The length leaves out the added terminator, so the parser sees only the bytes received.
    vsip_event_t *evt = vsip_parse(copy.data(), static_cast<size_t>(len));
    if (!evt || !evt->sip) {
        vsip_event_free(evt);
        refuse_unparsed(copy.data(), static_cast<size_t>(len), ip, fromIp, fromPort, aid);
        return -1;
    }
    evt->aid = aid;
    // Records the real sender in the Via before the message is matched or answered.
    vsip_message_fix_last_via_header(evt->sip, ip, fromPort);
    const bool request = MSG_IS_REQUEST(evt->sip);
    // A match hands the event to the transaction, so it is not freed here. The peer address is
    // refreshed from this datagram; the sender check for server-only NOTIFYs reads it from the
    // transaction.
    if (vsip_transaction_t *tr = vua.j_vsip ? vsip_get_transaction_and_add_event(vua.j_vsip, evt) : nullptr) {
        vsip_set(tr->PeerIPStr, ip);
        tr->wPeerIP = fromIp;
        tr->PeerPort = fromPort;
        return 0;
    }
    // Must be tested before a new request is opened, or a repeat of a request already answered
    // would be handled as a second one. Nothing has taken the event in this case, so it is freed
    // here.
    if (request && vua_answered_resend(evt->sip, fromIp, fromPort, aid)) {
        vsip_event_free(evt);
        return 0;
    }
    if (request)
        vua_process_newrequest(evt, 0, fromIp, fromPort);
    else
        vua_process_response_out_of_transaction(evt);
    return 0;
}

// ---- entry ----------------------------------------------------------------------------

void SIPPro(BYTE *msg, BYTE *, BYTE *)
{
    HasSendNeedExeEventFlag = 0;
    const WORD16 event = GET_EVENT();
    // The tap sees each event before dispatch, including those that no state knows.
    if (gSipProHooks.EventTap)
        gSipProHooks.EventTap(event, msg, GET_LENGTH());
    if (GET_STATE() == 0) {
        if (event == DevicePowerOnEvent) {
            prctl(PR_SET_NAME, "SIPPro");
            OSS_SetThreadName("SIPPro");
            // SipStartPro returns 0 on every path, so this leaves with 1 even when the stack
            // failed to start.
            FAST_LEAVE(SipStartPro() < 0 ? 0 : 1);
        }
        // Before start-up the supervise timer only feeds the watchdog and re-arms at 50 counts; no
        // account work is done yet.
        if (event == EV_SIP_TIMER_SUPERVISE) {
            ClearWatchDog();
            EXTRA_SET_TIMER(50, 4, SIP_SUPERVISE_EXTRA);
            FAST_LEAVE(1);
        }
        zv_printf("SIPPro: status 0 rev unknown event 0x%x!\n", event);
        return;
    }
    for (const Route &r : kRunning) {
        if (r.event == event) {
            r.run(msg);
            FAST_LEAVE(1);
        }
    }
    zv_printf("SIPPro: state 1 rev unknown event 0x%x\n", event);
}

void SipProResetForTest()
{
    vua_release();
    std::memset(TimerId_Reg, 0xFF, sizeof TimerId_Reg);
    SipExeStart = 0;
    s_tickArmed = false;
    HasSendNeedExeEventFlag = 0;
    clear_tables();
    // Repeated because clear_tables has just set expiry and FailCount; after a reset the whole of
    // regparam is zero.
    std::memset(regparam, 0, sizeof regparam);
    std::memset(s_keepAliveChain, 0, sizeof s_keepAliveChain);
    s_ledCounter = 0;
    s_callPid = PID{0, ROS_NULL_PNO};
    SIPProPID = PID{0, ROS_NULL_PNO};
    gSipProHooks = SipProHooks{};
    vua_refresh_reset();
}
