// Dialling services: do-not-disturb keys, feature states and codes, the
// shared-line seize, voice mail, access codes, caller ID on an analogue port,
// the dial tone, fax switch-over and the call a REFER asks for.
#include "Call/CallService.h"

#include <cstdio>
#include <cstring>

#include "Call/CallPeers.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

// Toggles on the global DNDFlag, not on a state kept in rec. The On and Off keys below call it
// only when the flag differs from what they want.
void XPhoneDNDPro(CallCtlDataStruct *rec)
{
    if (DNDFlag == 1) {
        CancelDND(1);
        CallSendEvent2Lcm(rec, 0, EV_LCM_DND_OFF);
    } else {
        ReqDND(1);
        CallSendEvent2Lcm(rec, 0, EV_LCM_DND_ON);
    }
}

void XPhoneDNDOnPro(CallCtlDataStruct *rec)
{
    // Without this test a second press of the On key would switch do-not-disturb off again.
    if (DNDFlag != 1)
        XPhoneDNDPro(rec);
}

void XPhoneDNDOffPro(CallCtlDataStruct *rec)
{
    if (DNDFlag == 1)
        XPhoneDNDPro(rec);
}

// Applies a feature state reported by the server to the configuration and to the screen, so the
// two agree. Null and unknown feature types change nothing.
void SetNotifyMsgFeatureInfo2Cfg(const ST_FEATURE *f, int aid)
{
    if (f == nullptr)
        return;
    const int on = f->Feturekey;
    switch (f->featureType) {
    case TYPE_FEATURE_CFA:
    case TYPE_FEATURE_CFN:
    case TYPE_FEATURE_CFB: {
        if (f->featureType == TYPE_FEATURE_CFA)
            CfgSetCFAFlag(on);
        else if (f->featureType == TYPE_FEATURE_CFN)
            CfgSetCFNFlag(on);
        else
            CfgSetCFBFlag(on);
        UpdateCallForwardInfo_Global();
        gCallPeers.SendForwardFlag2LCM(on);
        // The screen's forward type is a separate code from featureType: 1 for CFA, 4 for CFN and
        // 2 for CFB.
        const int cftype = f->featureType == TYPE_FEATURE_CFA   ? 1
                           : f->featureType == TYPE_FEATURE_CFN ? 4
                                                                : 2;
        SendForwardInfo2LCM(aid, cftype, 255);
        return;
    }
    case TYPE_FEATURE_DND:
        DNDFlag = on;
        SendDNDInfo2LCM(aid, on, 0);
        CfgSetDNDFlag(on);
        // DNDFlag is shared by all accounts and is set even for an account number out of range.
        // The bound protects just the per-account copy.
        if (aid >= 0 && aid < 8)
            AccountInfo[aid].DND = static_cast<uint16_t>(DNDFlag);
        return;
    default:
        return;
    }
}

int SendFeatureCode2SS(int aid, const char *code, const ST_FEATURE *feature)
{
    if (code == nullptr)
        return -1;
    CallCtlDataStruct *rec = &CallCtlData[0];
    CS_P_SETUP_Struct req{};
    req.PhyInfo = {0, 0};
    // The three ids of -1 mark a request that belongs to no existing dialog. Only the account is
    // known at this point.
    req.SipInfo = {-1, -1, -1, aid};
    // The new key comes before the local media is read. In the other order the request would be
    // built from media read before the key changed.
    CallMedia::MSCreateNewSrtpKey(rec->TermId[0]);
    req.MediaInfo = CallLocalMedia(rec->TermId[0], aid);
    if (feature != nullptr)
        req.stFeatureInfo = *feature;
    CallCopyText(req.PeerNumber, sizeof req.PeerNumber, code);
    CallSendMsg(EV_SIP_FEATURE_CODE_CALL, &req, sizeof req, SIPProPID);
    return 0;
}

void SendSLSubEvent2SS(uint16_t Chn, CallCtlDataStruct *rec, uint16_t SubType)
{
    // Stopped first, so the dial timer does not run out while the shared line is being seized.
    KillWaitDialTimer(rec);
    CS_P_SUBSCRIBE_Struct req{};
    req.PhyInfo = {Chn, rec->CurLineIndex};
    req.SipInfo = {-1, -1, -1, GetCurSelectAid(rec, Chn, rec->CurLineIndex)};
    req.SubType = SubType;
    CallSendMsg(EV_SIP_LINE_SEIZE_SUBSCRIBE, &req, sizeof req, SIPProPID);
}

// Calls the voice mail number of the account that has messages, or of the selected account when
// the hook returns a negative value. With no number configured the screen is told and no call
// starts, though the timer is already stopped and Line2Aid already changed.
void GetVoiceMailMsgPro(BYTE *, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = rec->CurLineIndex;
    KillWaitDialTimer(rec);
    int aid = gCallPeers.HaveVoiceMail();
    if (aid < 0)
        aid = GetCurSelectAid(rec, chn, line);
    rec->Line2Aid[line] = static_cast<uint16_t>(aid);
    CS_P_SETUP_Struct cs;
    // The local cs has no initial values, so this call must come before any field of it is read or
    // sent.
    CallStartSetup(rec, &cs, aid, true);
    const char *number = CfgGetVoiceMailUserID(aid);
    if (number == nullptr || number[0] == '\0') {
        CallSendEvent2Lcm(rec, line, EV_LCM_NO_VOICEMAIL_ID);
        return;
    }
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, number, 32);
    SendRedialInfo2L2(cs.PeerNumber, aid, chn, line);
    CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
    CallSendInitiate(rec, line, 2);
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    // Stored before the screen gets its outgoing event, so the line's setup already holds the
    // number being called.
    rec->CallSetup[line] = cs;
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_OUTGOING);
}

// Dials the code like a normal call, but leaves it to the caller to change the call state and to
// tell the screen. GetVoiceMailMsgPro does both itself.
void SendAccessCode2SS(BYTE *, CallCtlDataStruct *rec, const char *code)
{
    if (code == nullptr)
        return;
    const uint16_t line = rec->CurLineIndex;
    KillWaitDialTimer(rec);
    CS_P_SETUP_Struct cs;
    CallStartSetup(rec, &cs, GetCurSelectAid(rec, rec->PhyInfo.Chn, line), true);
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, code);
    rec->CallSetup[line] = cs;
    CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
}

// ---- Caller ID on an analogue port ----------------------------------------------

void CallReqCIDEventPro(CallCtlDataStruct *rec, const char *number, uint16_t Chn)
{
    const uint8_t scheme = CfgGetCallerIDScheme(Chn);
    if (scheme >= 5 && scheme <= 8) {
        // Marks that the opening key is playing and no digit has been sent yet.
        rec->SendDtmfPos = 0xFFFF;
        CallMedia::MSDspReqPlayDTMFTone(Chn, 12, 9);
        zv_printf("CallCtl: FXS %d play DTMF CID A\n", Chn);
        rec->tid_TrkSendDtmf = CallSetTimer(7, 2, PHY_INFO{Chn, rec->CurLineIndex});
        return;
    }
    PlayFskReqStruct fsk{};
    fsk.Chn = Chn;
    CallCopyText(fsk.CallerNo, sizeof fsk.CallerNo, number);
    // Measured on the copy, so the length matches the text even when the number was cut to fit.
    fsk.CallerNoLen = static_cast<uint16_t>(std::strlen(fsk.CallerNo));
    CallCopyText(fsk.CallerName, sizeof fsk.CallerName, rec->CallSetup[rec->CurLineIndex].PeerName);
    fsk.CallerNameLen = static_cast<uint16_t>(std::strlen(fsk.CallerName));
    CallMedia::MSDspReqShowCID(Chn, &fsk, 1);
}

// Bit 0x80 of SendDtmfPos means a key is due, and the low seven bits are the position. Each key is
// followed by a step of silence. For "42" the values run 0xFFFF, 0x80, then 0 after playing 4,
// 0x81, then 1 after playing 2, 0x82, and the closing key sets 0.
void CidSendDtmfTimerPro(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    // This timer has just expired, so its id is dropped first. On the closing key no new one is
    // set, and the record then holds no stale id.
    rec->tid_TrkSendDtmf = CALL_NO_TIMER;
    if (rec->SendDtmfPos == 0xFFFF) {
        rec->SendDtmfPos = 0x80;
    } else {
        const char *number = rec->CallSetup[rec->CurLineIndex].PeerNumber;
        const uint16_t pos = rec->SendDtmfPos & 0x7F;
        if ((rec->SendDtmfPos & 0x80) != 0) {
            // A position at the end of the array counts as the end of the number, so digits that
            // fill it without a terminator are not read past.
            const char c = pos < sizeof rec->CallSetup[0].PeerNumber ? number[pos] : '\0';
            if (c == '\0') {
                CallMedia::MSDspReqPlayDTMFTone(chn, 14, 9);
                rec->SendDtmfPos = 0;
                zv_printf("CallCtl: FXS %d play DTMF CID C\n", chn);
                return;
            }
            // Keys 0 to 9 are the digits, 10 is the star and 11 the hash, so '7' gives 7. The mask
            // keeps the result within 0 to 15.
            const uint16_t key = c == '*' ? 10 : c == '#' ? 11 : static_cast<uint16_t>((c - '0') & 0x0F);
            CallMedia::MSDspReqPlayDTMFTone(chn, key, 9);
            rec->SendDtmfPos = pos;
            zv_printf("CallCtl: FXS %d play DTMF CID %d\n", chn, key);
        } else {
            rec->SendDtmfPos = static_cast<uint16_t>((pos + 1) | 0x80);
        }
    }
    rec->tid_TrkSendDtmf = CallSetTimer(7, 2, PHY_INFO{chn, rec->CurLineIndex});
}

// ---- Dial tone, fax, REFER -----------------------------------------------------

void CallPlayDialTonePro(CallCtlDataStruct *rec, int aid, uint16_t Chn, uint16_t Line)
{
    if (IsPhone == 1)
        StopRingToneReq(Line);
    const bool registered = gCallPeers.GetAccountRegStatus(aid) != 0;
    if (std::strcmp(CompanyStr, "DARSOLE") == 0 && !registered) {
        CallMedia::MSDspReqPlayTone(Chn, 33);
        return;
    }
    // An unregistered port stays silent unless the device, the build profile or the account's
    // setting allows calls without registration.
    if (!(IsPhone == 1 || std::strcmp(CompanyStr, "lumeno") == 0 || std::strcmp(CompanyStr, "DARSOLE") == 0 ||
          CfgGetAllowOutCallWithoutReg(aid) == 1 || registered))
        return;
    if (gCallPeers.GetMWIFlag(aid) != 0) {
        CallMedia::MSDspReqPlayTone(Chn, 38);
        // The timer id is kept in the record so that the message-waiting tone can be tied to its
        // timeout.
        rec->tid_StutterTone = CallSetTimer(200, 1, PHY_INFO{Chn, rec->CurLineIndex});
        return;
    }
    CallMedia::MSDspReqPlayTone(Chn, 31);
}

// With a fax mode set, the call stays on audio and is renegotiated with type 1. With mode 0 it
// asks for T.38 with type 2. The request is a copy, so the stored setup keeps its old media.
void TalkFaxTonePro(BYTE *, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = rec->CurLineIndex;
    CS_P_SETUP_Struct req = rec->CallSetup[line];
    req.MediaInfo = CallLocalMedia(rec->TermId[line], CallMediaAid(rec));
    req.MediaInfo.Direct = 3;
    if (CfgGetFaxMode(chn) != 0) {
        // The fax tone can be detected more than once in a call, and this keeps a repeat from
        // sending a second re-INVITE.
        if (rec->FaxStatus == 1)
            return;
        req.MediaInfo.AudioType = 1;
        CallSendMsg(EV_SIP_CALL_FAX_REINVITE, &req, sizeof req, SIPProPID);
        // Fax modems need the echo canceller off, since it would disturb their signal.
        CallMedia::MSDspDisableEC(chn);
        rec->FaxStatus = 1;
        return;
    }
    req.MediaInfo.AudioType = 2;
    // Status 2 suppresses another T.38 request, but sending from the channel is stopped in either
    // case.
    if (rec->FaxStatus != 2)
        CallSendMsg(EV_SIP_CALL_T38_REINVITE, &req, sizeof req, SIPProPID);
    CallMedia::MSDspStopSend(chn);
}

namespace
{

// Returns null for missing or empty text and also when no block is available, so a failed
// allocation looks like an absent value. The copy length leaves room for the terminator.
char *PoolCopy(const char *text, uint16_t size)
{
    if (text == nullptr || text[0] == '\0')
        return nullptr;
    char *buf = static_cast<char *>(GetMCB(size));
    if (buf != nullptr)
        CallCopyText(buf, size, text, size - 1u);
    return buf;
}

} // namespace

void ReferCallPro(const P_CS_REFER_Struct *refer, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = rec->CurLineIndex;
    CS_P_NOTIFY_Struct n{};
    n.PhyInfo = {chn, line};
    n.SipInfo = refer->SipInfo;
    n.Status = 100;
    // Goes out before the new call is set up, so the referring party hears 100 first. It carries
    // the ids of the REFER, while the new call gets its own from CallStartSetup.
    CallSendMsg(EV_SIP_CALL_NOTIFY, &n, sizeof n, SIPProPID);
    rec->ReferFlag[line] = 1;
    CS_P_SETUP_Struct cs;
    CallStartSetup(rec, &cs, GetCurSelectAid(rec, chn, line), false);
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, refer->ReferTo);
    CallCopyText(cs.PeerName, sizeof cs.PeerName, "ReferToCall");
    // The setup message carries pointers, so the texts are copied into blocks that do not depend
    // on refer staying alive.
    cs.ReferredByPtr = PoolCopy(refer->ReferredBy, 128);
    cs.ReplacesPtr = PoolCopy(refer->Replaces, 256);
    CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
    // The SIP process owns the two buffers now.
    cs.ReferredByPtr = cs.ReplacesPtr = nullptr;
    // A handset channel places the call like an FXS port: it must reach 98 to connect.
    if (Fxs_or_Fxo[chn] == 1 || Fxs_or_Fxo[chn] == 2) {
        CallSetState(rec, line, CS_STATE_OFFHOOK);
        CallSendPhy2L2(EV_L2_CALL_NEW, chn, line);
    }
    // Stored after the two pointers were cleared, so the line's record does not refer to blocks
    // that belong to the SIP process.
    rec->CallSetup[line] = cs;
    if (IsPhone == 1)
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_OUTGOING);
}
