// What the SIP process offers other subsystems: the account callbacks of the
// store, the Action URL report of call events and a few small getters.
#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/sip_pro.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_feature.h"

// Value-initialised, so every slot starts null. The functions below test a slot before calling
// through it, and each has its own answer for an empty one.
SipAccountHooks gSipAccountHooks{};
HOOK_TABLE_REPORT(gSipAccountHooks);

int NetIfIsReady()
{
    // Without a hook the network counts as ready, so callers are not held up.
    return gSipAccountHooks.NetIfIsReady ? gSipAccountHooks.NetIfIsReady() : 1;
}

void SetRegisterStatus(int aid, int status)
{
    if (gSipAccountHooks.SetRegisterStatus)
        gSipAccountHooks.SetRegisterStatus(aid, status);
}

void EncryptSipPro(int aid, char *data, int len)
{
    // Both casts depend on this test: a length of 65536 would become 0 as uint16_t, and a negative
    // aid a huge unsigned number. Data outside the limits is left unchanged, with no error to the
    // caller.
    if (aid >= 0 && len > 0 && len <= 0xFFFF)
        EncryptSipRtpPro(data, static_cast<uint16_t>(len), static_cast<unsigned>(aid));
}

// ---- account callbacks --------------------------------------------------------------

namespace
{
// Runs in the thread that changed the setting, maybe before "SIPPro" runs:
// a refused post is only logged.
void post_account(WORD16 event, int aid)
{
    const int32_t value = aid;
    if (TPMsg(event, &value, sizeof value, SIPProPID) != ROS_OK)
        zv_printf("SIP: aid %d account event %u not posted\r\n", aid, static_cast<unsigned>(event));
}
} // namespace

void SipCallBackAccountActive(int aid)
{
    zv_printf("Cfg: aid %d========ReActive================\r\n", aid);
    post_account(EV_SIP_ACCOUNT_ACTIVE, aid);
}

void SipCallBackAccountDeActive(int aid)
{
    zv_printf("Cfg: aid %d=======DeActive=============\r\n", aid);
    post_account(EV_SIP_ACCOUNT_DEACTIVE, aid);
}

void SipApi_CallBack(int cbIndex, SipAccountCallBack cb)
{
    // The index is checked before it is used as a subscript. A null callback is ignored too, so a
    // registered one can be replaced but not cleared here.
    if ((cbIndex == SIP_ACCOUNT_ACTIVE || cbIndex == SIP_ACCOUNT_DEACTIVE) && cb)
        gSipCallBack[cbIndex] = cb;
}

int SipApi_CallBackFuncReg()
{
    SipApi_CallBack(SIP_ACCOUNT_ACTIVE, SipCallBackAccountActive);
    SipApi_CallBack(SIP_ACCOUNT_DEACTIVE, SipCallBackAccountDeActive);
    return 1;
}

// ---- Action URL ------------------------------------------------------------------------

namespace
{
void cut_at_semicolon(char *s)
{
    // Cuts in place at the first semicolon: "sip:100@host;transport=udp" becomes "sip:100@host".
    // Text without one stays whole.
    if (char *p = std::strchr(s, ';'))
        *p = '\0';
}
} // namespace

void SipActionUrlCallPro(int type, int did, vsip_message_t *request)
{
    // The request supplies the active URL and did leads to the dialog; with neither there is
    // nothing to report.
    if (did < 0 && !request) {
        zv_printf("SIP: ActionUrlCall, did < 0 and request is NULL!!!\n");
        return;
    }
    vua_call_t *call = nullptr;
    vua_dialog_t *dialog = nullptr;
    vua_call_dialog_find(did, &call, &dialog);
    vsip_dialog_t *sd = dialog ? dialog->d_dialog : nullptr;
    // Logged only: the report still goes out, with whatever the request gave. Without a session
    // dialog the local and remote fields stay null.
    if (!call || !dialog || !sd)
        zv_printf("SIP: ActionUrlCall, can't get call_dialog!!!\n");

    char active[256] = "";
    // Stays null unless the conversion succeeds, so a missing URL is passed on as null and not as
    // empty text. The local and remote pointers below follow the same rule.
    char *activeUrl = nullptr;
    if (request && vsip_uri_to_str(&request->req_uri, active, sizeof active) == 0) {
        cut_at_semicolon(active);
        zv_printf("SIP: ActionUrlPro active_url %s\n", active);
        activeUrl = active;
    }
    char local[256] = "", remote[256] = "";
    char *localUri = nullptr, *remoteUri = nullptr, *localName = nullptr, *remoteName = nullptr;
    if (sd) {
        if (vsip_uri_to_str(&sd->local_uri.url, local, sizeof local) == 0) {
            cut_at_semicolon(local);
            zv_printf("SIP: ActionUrlPro local_uri %s\n", local);
            localUri = local;
        }
        if (vsip_uri_to_str(&sd->remote_uri.url, remote, sizeof remote) == 0) {
            cut_at_semicolon(remote);
            zv_printf("SIP: ActionUrlPro remote_uri %s\n", remote);
            remoteUri = remote;
        }
        if (sd->local_uri.url.username[0])
            localName = sd->local_uri.url.username;
        if (sd->remote_uri.displayname[0])
            remoteName = sd->remote_uri.displayname;
    }
    // The URL pointers refer to buffers in this stack frame and the names point into the dialog,
    // so the URLs are valid only until this function returns.
    ActionURLReq(type, activeUrl, localUri, remoteUri, localName, remoteName, did);
}

// ---- getters ----------------------------------------------------------------------------

int GetAccountRegStatus(int aid)
{
    return aid >= 0 && aid < 8 ? AccountInfo[aid].RegStatus : 0;
}

int GetDNDStatus(int aid)
{
    return aid >= 0 && aid < 8 ? AccountInfo[aid].DND : 0;
}

// Returns CFType in every case, so the result does not tell whether a number was found. Without
// one, out is not written; a caller that needs to know must set out[0] to zero first.
int GetForwardInfo(int aid, char *out, int CFType)
{
    if (aid < 0 || aid >= 8 || !out)
        return CFType;
    AccountInfoStruct &a = AccountInfo[aid];
    const char *number = CFType == 1   ? a.ALL_CF_Number
                         : CFType == 2 ? a.BUSY_CF_Number
                         : CFType == 4 ? a.DELAY_CF_Number
                                       : nullptr;
    if (number && number[0]) {
        // The types are bits: with 1 already set, finding a number for type 4 makes the field 5.
        a.CallForwardType = static_cast<uint16_t>(a.CallForwardType | CFType);
        // Copies the terminator as well, so out needs room for the whole number plus one byte.
        std::memcpy(out, number, std::strlen(number) + 1);
    }
    return CFType;
}

char *StriStr(const char *str1, const char *str2)
{
    if (!str1 || !str2)
        return nullptr;
    // An empty str2 has length 0 and matches at the start of str1, even when str1 is empty too.
    const size_t n = std::strlen(str2);
    for (const char *p = str1;; ++p) {
        size_t i = 0;
        // The test of p[i] stops the comparison at the end of str1. The casts are needed because
        // tolower is undefined for negative char values other than EOF.
        while (i < n && p[i] &&
               std::tolower(static_cast<unsigned char>(p[i])) ==
                   std::tolower(static_cast<unsigned char>(str2[i])))
            ++i;
        if (i == n)
            return const_cast<char *>(p);
        if (!*p)
            return nullptr;
    }
}
