// Registration policy: RegStart, the answers, the supervision, the server
// switch and the return to the primary.
#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/sip_register.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_translate.h"

// Keeps each account registered with its SIP server. RegStart builds and sends the REGISTER, and
// SipRegistrationPro takes the answer: success clears the failure counters in regparam, while
// failure raises them, frees the registration and, when no response came at all, moves to another
// server. RegSupervise, meant to be called repeatedly, turns those counters into a retry timer and
// into up or down reports on each change. AccountInfo holds the server in use, and its
// PrimaryOrFailover and AcctInfoType fields carry a server change from one step to the next.
SipRegisterHooks gSipRegisterHooks{};
HOOK_TABLE_REPORT(gSipRegisterHooks);

namespace
{

// Its expiry arrives as 0x1000 + 6 - 1 = 4101, EV_SIP_TIMER_REREGISTER, with the account as the
// extra value.
constexpr WORD32 kReRegisterTimer = 6;

bool aid_ok(int aid)
{
    return aid >= 0 && aid < 8;
}

// Without a Send hook the report is dropped silently.
void report(WORD16 id, int aid, WORD16 chn)
{
    RegReportStruct rep{};
    rep.PhyInfo.Chn = chn;
    rep.SipInfo.aid = aid;
    if (gSipTuHooks.Send)
        gSipTuHooks.Send("CallCtlPro", id, &rep, sizeof rep);
}

// Stricter than the test in RegSupervise, which leaves out the SIP registration flag.
bool account_registers(int aid)
{
    return CfgGetAccountActive(aid) == 1 && CfgGetAccountValide(aid) == 1 && CfgGetSIPRegFlag(aid) == 1;
}

void try_subscribe(int aid)
{
    SipTu::SipTrySubscribePro(aid);
}

// Both branches cut the text at 63 characters to leave room for the terminator in the 64-byte
// buffer. In the first branch a device type without a model gives an empty agent text.
void user_agent()
{
    char ua[64];
    if (std::strcmp(CompanyStr, "DARSOLE") == 0) {
        const char *model = "";
        switch (DeviceType) {
        case DEVICE_TYPE_LIFELINE_ADAPTER_A:
        case DEVICE_TYPE_LIFELINE_ADAPTER_B:
            model = VOIP_OEM_MODEL_LIFELINE;
            break;
        case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
        case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
            model = VOIP_OEM_MODEL_FXS_FXO;
            break;
        default:
            break;
        }
        if (model[0]) {
            std::string text = std::string(CompanyStr) + " " + model + " V.3" + VUA_PROGRAM_VERSION;
            vsip_set(ua, text.c_str(), text.size() < 63 ? text.size() : 63);
        } else
            ua[0] = '\0';
    } else {
        // At most 63 characters; the core keeps 31.
        std::string text =
            std::string(CompanyStr) + " " + DeviceTypeStr + OEMTypeStr + " V" + VUA_PROGRAM_VERSION;
        vsip_set(ua, text.c_str(), text.size() < 63 ? text.size() : 63);
    }
    vua_set_user_agent(ua);
}

// 12 lower-case hex digits, or "" when no MAC is known.
void mac_text(char out[13])
{
    out[0] = '\0';
    // When this hook is set its answer is final: a failure gives "" and the network interface is
    // not asked.
    if (gSipRegisterHooks.GetCfgFileMacStr) {
        if (gSipRegisterHooks.GetCfgFileMacStr(out) != 0)
            out[0] = '\0';
        return;
    }
    char colon[24] = "";
    if (!gCfgNetworkHooks.GetNetIfEthaddr || gCfgNetworkHooks.GetNetIfEthaddr(colon) != 0)
        return;
    int n = 0;
    for (const char *p = colon; *p && n < 12; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p)))
            out[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // Separators were skipped and case lowered, so "00:1A:2B:3C:4D:5E" becomes "001a2b3c4d5e".
    // With fewer than 12 digits the terminator goes to the front and the partial text is
    // discarded.
    out[n == 12 ? 12 : 0] = '\0';
}

// Counts one failed attempt. NeedReReg asks the next RegSupervise pass for a retry timer, and
// ReRegInterval picks its length. The registration and its credentials are freed here, so the
// retry has to build both anew through RegStart.
void failure_step(int aid)
{
    regparam_t &rp = regparam[aid];
    ++rp.FailCount;
    rp.auth = 0;
    rp.NeedReReg = 1;
    ++rp.ReRegInterval;
    AccountInfo[aid].RegStatus = 0;
    report(EV_CALL_REG_FAIL, aid, 0);
    ReleaseRegister(aid);
}

void on_success(vua_event_t *e)
{
    const int aid = e->aid;
    // A success that arrives after the account was switched off reports nothing, but the counters
    // below are still cleared.
    if (account_registers(aid)) {
        AccountInfo[aid].RegStatus = 1;
        report(EV_CALL_REG_OK, aid, 0);
        try_subscribe(aid);
    }
    regparam_t &rp = regparam[aid];
    rp.FailCount = rp.NeedReReg = rp.ReRegInterval = rp.auth = 0;
    AccountInfoStruct &a = AccountInfo[aid];
    // This pair of values is what PreferPrimaryServer leaves behind: registering with the primary
    // while the other fields still describe a failover server. The primary has now confirmed, so
    // its data is loaded for all traffic.
    if (a.PrimaryOrFailover == 0 && a.AcctInfoType != 0) {
        CfgGetAccountInfo(aid, &a);
        a.AcctInfoType = 0;
    }
}

void on_failure(vua_event_t *e)
{
    const int aid = e->aid;
    // No response means the server could not be reached, the one case that changes server. The
    // switch must follow failure_step, which would otherwise free the registration the switch has
    // just started.
    if (!e->response) {
        zv_printf("SipProc:%d===enter SIP_REGISTRATION_FAILURE ========\r\n", aid);
        failure_step(aid);
        Primary_Failover_Switch(aid);
        return;
    }
    const int st = e->response->status_code;
    zv_syslog(4, "aid %d: %d, %s\n", aid, st, e->response->reason_phrase);
    // The registrar found the period too short. This adjusts the period and is not counted as a
    // failure.
    if (st == 423) {
        Reg423Pro(e);
        return;
    }
    regparam_t &rp = regparam[aid];
    // The first such answer is taken as a challenge and the REGISTER is sent once more. With auth
    // at 1, a second 401 falls through to failure_step, so wrong credentials cannot loop. 403 is a
    // plain refusal and counts at once.
    if (st >= 401 && st <= 498 && st != 403 && rp.auth == 0) {
        if (vua_register_send_register(rp.regid, nullptr) == 0)
            rp.auth = 1;
        return;
    }
    failure_step(aid);
}

// Here n is 1 or 2, while the configuration call counts from 0: server 2 is index 1. False means
// the account stays marked with its former server.
bool move_to_failover(int aid, int n)
{
    AccountInfoStruct &a = AccountInfo[aid];
    if (CfgUpdateFailOverAcctInfo(aid, &a, n - 1) != 0)
        return false;
    zv_printf("SIP:%d==aid:%d==Switch To FailOver Server %d===\r\n", __LINE__, aid, n);
    a.PrimaryOrFailover = a.AcctInfoType = static_cast<uint16_t>(n);
    return true;
}

void move_to_primary(int aid)
{
    AccountInfoStruct &a = AccountInfo[aid];
    CfgGetAccountInfo(aid, &a);
    zv_printf("SIP:%d==aid:%d==Switch To Primary Server ===\r\n", __LINE__, aid);
    a.PrimaryOrFailover = a.AcctInfoType = 0;
}

bool failover_resolved(int aid)
{
    // The flag tables are read with an index below 4; an account mapped to 4 or more uses entry 0.
    const int pid = Aid2Pid[aid] < 4 ? Aid2Pid[aid] : 0;
    return GetFailoverSSAddrFlag[pid] == 1 || GetSecondFailoverSSAddrFlag[pid] == 1;
}

// The record is unlinked from the core's list before it is freed, and the pointer is cleared so
// that a repeated call does nothing.
void drop_credentials(int aid)
{
    regparam_t &rp = regparam[aid];
    if (rp.AuthInfo) {
        vua_list_remove(vua.authinfos, rp.AuthInfo);
        vsip_free(rp.AuthInfo);
        rp.AuthInfo = nullptr;
    }
}

int add_credentials(int aid)
{
    const AccountInfoStruct &a = AccountInfo[aid];
    if (vua_add_authentication_info(a.UserName, a.AuthID, a.AuthPassword, nullptr, nullptr,
                                    &regparam[aid].AuthInfo) != 0) {
        zv_printf("SIP: aid %d Reg Add Auth Info Fail!\r\n", aid);
        zv_syslog(3, "SIP: aid %d Reg Add Auth Info Fail!\r\n", aid);
        return -1;
    }
    return 0;
}

// A TCP or TLS link rebuilt under a live registration: the registrar keeps
// the dead link's contact until the refresh, so the account registers again
// on the new link at once. The new link is told by its local port, or by a
// check that saw the link down in between.
void register_on_new_link(int aid)
{
    const int transport = CfgGetSipTransportType(aid);
    if (transport != 1 && transport != 2)
        return;
    const int state = transport == 1 ? SipPro::GetSipTcpConnectState(aid) : SipPro::GetTLSConnectState(aid);
    regparam_t &rp = regparam[aid];
    const bool live = account_registers(aid) && vua_reg_find(rp.regid) != nullptr;
    // 2 is up for TCP and 3 for TLS. A link seen down is remembered only while a registration is
    // live, since otherwise there is nothing to renew.
    if (state != (transport == 1 ? 2 : 3)) {
        rp.LinkLost = live ? 1 : 0;
        return;
    }
    const uint16_t port = AccountInfo[aid].LocalSipPort;
    // With no live registration or no port noted yet, the present link becomes the reference and
    // nothing is sent.
    if (!live || rp.LinkPort == 0) {
        rp.LinkPort = port;
        rp.LinkLost = 0;
        return;
    }
    // A change from port 40001 to 40002 shows a new link. LinkLost covers a rebuilt link that got
    // the same local port again.
    if (port == rp.LinkPort && !rp.LinkLost)
        return;
    // Refused while the last REGISTER is still in its transaction: the next
    // check tries again.
    if (vua_register_send_register(rp.regid, nullptr) != 0)
        return;
    zv_printf("SIP: aid %d link rebuilt (local port %u), register again\n", aid, static_cast<unsigned>(port));
    rp.LinkPort = port;
    rp.LinkLost = 0;
}

bool same_credentials(const jauthinfo_t *held, const AccountInfoStruct &a)
{
    return std::strcmp(held->username, a.UserName) == 0 && std::strcmp(held->userid, a.AuthID) == 0 &&
           std::strcmp(held->passwd, a.AuthPassword) == 0;
}

} // namespace

// Brings the core's credential record into line with the account settings. An identical record is
// kept, a changed one is replaced, and an empty user name or password leaves none. Nothing happens
// until the core is up.
void RegAccountCredentials(int aid)
{
    if (!aid_ok(aid) || !vua.j_vsip)
        return;
    const AccountInfoStruct &a = AccountInfo[aid];
    const bool wanted = a.UserName[0] && a.AuthPassword[0];
    const jauthinfo_t *held = regparam[aid].AuthInfo;
    if (wanted && held && same_credentials(held, a))
        return;
    drop_credentials(aid);
    if (wanted)
        add_credentials(aid);
}

// A flag of 0 registers; any other value unregisters by sending contact "*" with expiry 0, which
// SIP defines as removing every contact of the address. Returns 0 once the REGISTER is handed
// over, not when the server accepts it; that comes later through SipRegistrationPro.
int RegStart(int aid, int flag)
{
    if (!aid_ok(aid))
        return -1;
    AccountInfoStruct &a = AccountInfo[aid];
    regparam_t &rp = regparam[aid];
    if (flag == 0) {
        zv_printf("SIP: aid %d Reg Start...\r\n", aid);
        zv_syslog(6, "SIP: aid %d Reg Start...\r\n", aid);
    } else {
        zv_printf("SIP: aid %d Unregister On Reboot...\r\n", aid);
        zv_syslog(6, "SIP: aid %d Unregister On Reboot...\r\n", aid);
    }
    char registrar[128];
    std::snprintf(registrar, sizeof registrar, "sip:%s:%u", a.SIPServer,
                  static_cast<unsigned>(a.SSSipPort_P));
    a.RegStatus = 0;
    rp.auth = 0;
    vua_force_masquerade_contact(a.WanIP);
    user_agent();
    if (a.UserName[0] && a.AuthPassword[0]) {
        // A record held from the last start (re-register timer, re-activation,
        // return to the primary) goes first: each start would add one more.
        drop_credentials(aid);
        if (add_credentials(aid) != 0)
            return -1;
    }
    // The cap applies before the conversion to seconds: 60 minutes give 3600, and anything above
    // 64800 minutes gives 3888000.
    const unsigned minutes = a.RegExpirationMinutes > 64800 ? 64800 : a.RegExpirationMinutes;
    const char *contact = flag == 0 ? CfgGetContactInfo(aid) : "*";
    rp.expiry = flag == 0 ? minutes * 60 : 0;
    vsip_message_t *reg = nullptr;
    rp.regid = vua_register_build_initial_register(a.RegFrom, registrar, contact, static_cast<int>(rp.expiry),
                                                   &reg, aid);
    if (rp.regid <= 0) {
        zv_printf("SIP: aid %d Reg Build InitReg Fail!\r\n", aid);
        zv_syslog(3, "SIP: aid %d Reg Build InitReg Fail!\r\n", aid);
        return -1;
    }
    if (CfgGetSpecialFeature(static_cast<unsigned>(aid)) == 102) {
        char mac[13];
        mac_text(mac);
        vsip_message_set_header(reg, "Mac", mac);
    }
    vua_register_set_aid(rp.regid, aid);
    if (vua_register_send_register(rp.regid, reg) != 0) {
        zv_printf("SIP: aid %d Reg Send Register Fail!\r\n", aid);
        zv_syslog(3, "SIP: aid %d Reg Send Register Fail!\r\n", aid);
        return -1;
    }
    return 0;
}

// Takes the registrar's minimum from Min-Expires: a value of 3600 sets both periods of the
// registration to 3600. A missing header, a value of 0 or less, or an unknown registration changes
// nothing.
void Reg423Pro(vua_event_t *e)
{
    vsip_header_t *h = nullptr;
    if (!e || !e->response || vsip_message_header_get_byname(e->response, "min-expires", 0, &h) < 0 || !h)
        return;
    const int v = vsip_atoi(h->hvalue);
    vua_reg_t *r = vua_reg_find(e->rid);
    if (v <= 0 || !r)
        return;
    r->r_reg_period = r->cfg_reg_period = static_cast<uint32_t>(v);
    zv_printf("SIP: update reg period to %d\n", v);
    zv_syslog(6, "SIP: update reg period to %d\n", v);
}

// regid keeps its old number, so code that uses it later must look it up with vua_reg_find, as is
// done here.
void ReleaseRegister(int aid)
{
    if (!aid_ok(aid))
        return;
    regparam_t &rp = regparam[aid];
    drop_credentials(aid);
    if (vua_reg_t *r = vua_reg_find(rp.regid)) {
        vua_list_remove(vua.j_reg, r);
        vua_reg_free(r);
    }
}

// Goes round the servers: from the primary to failover 1, or 2 if 1 cannot be loaded; from 1 to 2,
// or else the primary; from 2 to the primary. Does nothing unless a failover address has been
// resolved.
void Primary_Failover_Switch(int aid)
{
    if (!aid_ok(aid) || !failover_resolved(aid))
        return;
    bool moved = false;
    switch (AccountInfo[aid].PrimaryOrFailover) {
    case 0:
        moved = move_to_failover(aid, 1) || move_to_failover(aid, 2);
        break;
    case 1:
        moved = move_to_failover(aid, 2);
        if (!moved) {
            move_to_primary(aid);
            moved = true;
        }
        break;
    case 2:
        move_to_primary(aid);
        moved = true;
        break;
    default:
        break;
    }
    if (!moved)
        return;
    const uint16_t server = AccountInfo[aid].PrimaryOrFailover;
    RegStart(aid, 0);
    // Written again after the start, so that both fields name the chosen server.
    AccountInfo[aid].PrimaryOrFailover = AccountInfo[aid].AcctInfoType = server;
    // failure_step asked for a retry, but this start already is one; left set, RegSupervise would
    // arm a second.
    regparam[aid].NeedReReg = 0;
}

// Tries the primary while a failover server is in use. The primary's data must be in AccountInfo
// when RegStart builds the REGISTER; only then is the failover data put back. If the primary stays
// silent, on_failure finds PrimaryOrFailover at 0 and moves to a failover server again.
int PreferPrimaryServer(int aid)
{
    if (!aid_ok(aid) || !failover_resolved(aid) || AccountInfo[aid].PrimaryOrFailover == 0 ||
        CfgGetPreferPrimaryFlag(aid) != 1)
        return -1;
    ReleaseRegister(aid);
    AccountInfoStruct &a = AccountInfo[aid];
    CfgGetAccountInfo(aid, &a);
    RegStart(aid, 0);
    a.PrimaryOrFailover = 0;
    // Other traffic keeps the failover server until the primary confirms.
    if (CfgUpdateFailOverAcctInfo(aid, &a, 0) == 0)
        a.AcctInfoType = 1;
    else if (CfgUpdateFailOverAcctInfo(aid, &a, 1) == 0)
        a.AcctInfoType = 2;
    a.PrimaryOrFailover = 0;
    return 0;
}

void SipRegistrationPro(vua_event_t *e)
{
    if (!e || !aid_ok(e->aid))
        return;
    if (e->type == VUA_REGISTRATION_SUCCESS)
        on_success(e);
    else if (e->type == VUA_REGISTRATION_FAILURE)
        on_failure(e);
}

void RegSupervise(int aid)
{
    if (!aid_ok(aid))
        return;
    regparam_t &rp = regparam[aid];
    if (CfgGetAccountActive(aid) != 1 || CfgGetAccountValide(aid) != 1) {
        // Clearing both states makes the next pass after re-activation see a change and report it.
        rp.NewState = rp.LastState = 0;
        return;
    }
    register_on_new_link(aid);
    // No counted failure means up, so an account that has not failed yet, or does not register at
    // all, is reported as up.
    rp.NewState = rp.FailCount == 0 ? 1 : 0;
    if (rp.FailCount && rp.NeedReReg && rp.ReRegInterval) {
        // The wait doubles from 2000 counts to 16000 at the fourth failure and stays there.
        // Clearing NeedReReg arms the timer once per failure rather than on each pass.
        const WORD32 counts = rp.ReRegInterval == 1   ? 2000
                              : rp.ReRegInterval == 2 ? 4000
                              : rp.ReRegInterval == 3 ? 8000
                                                      : 16000;
        EXTRA_SET_TIMER(counts, kReRegisterTimer, static_cast<WORD32>(aid));
        rp.NeedReReg = 0;
    }
    // The counters are 16 bits wide. Wrapping to 0 would make a failing account look registered,
    // or stop its retries.
    if (rp.FailCount > 32000)
        rp.FailCount = 32000;
    if (rp.ReRegInterval > 32000)
        rp.ReRegInterval = 32000;
    if (rp.NewState == rp.LastState)
        return;
    // Stored before the reports, so the work below runs once per change.
    rp.LastState = rp.NewState;
    const WORD16 chn = static_cast<WORD16>(IsPhone ? 0 : aid);
    if (rp.NewState == 1) {
        SetRegisterStatus(aid, 1);
        report(EV_CALL_REG_OK, aid, chn);
        zv_printf("SIP: account %d reg success\n", aid);
        zv_syslog(6, "SIP: account %d reg success\n", aid);
        ActionURLReq(1, AccountInfo[aid].RegFrom, nullptr, nullptr, nullptr, nullptr, -1);
        SipTu::FeatureCodePro(aid, -1, 1, nullptr);
        try_subscribe(aid);
    } else {
        SetRegisterStatus(aid, 0);
        report(EV_CALL_REG_FAIL, aid, chn);
        zv_printf("SIP: account %d reg fail\n", aid);
        zv_syslog(4, "SIP: account %d reg fail\n", aid);
        ActionURLReq(3, AccountInfo[aid].RegFrom, nullptr, nullptr, nullptr, nullptr, -1);
        RefreshSipLocalPort(aid);
    }
}
