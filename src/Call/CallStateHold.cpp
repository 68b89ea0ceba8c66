// The hold state (135) and re-INVITEs received during a call.
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// The ack carries the request's SipInfo but the local media of this line's terminal, with the
// audio type the caller settled on. MediaValid is read from the line's record, not from the
// request, so TalkReinvitePro must update CallSetup[line] before it calls this.
void Answer792(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec, uint16_t line, uint16_t answerType)
{
    CS_P_SETUPACK_Struct ack{};
    ack.PhyInfo = rec->PhyInfo;
    ack.SipInfo = req->SipInfo;
    ack.MediaInfo = CallLocalMedia(rec->TermId[line], CallMediaAid(rec));
    ack.MediaInfo.AudioType = answerType;
    ack.MediaInfo.IsHoldSdp = req->MediaInfo.IsHoldSdp;
    ack.MediaValid = rec->CallSetup[line].MediaValid;
    ack.Status = 200;
    SendCalledIdentifyInfo2LCM(CallMediaAid(rec), req->PeerName, req->PeerNumber, line);
    zv_printf("CallCtl: Chn %d Line %d re-invite ack, direct %d\n", rec->PhyInfo.Chn, line,
              ack.MediaInfo.Direct);
    CallSendMsg(EV_SIP_CALL_REINVITE_ANSWER, &ack, sizeof ack, SIPProPID);
}

} // namespace

// The did in the request picks the line, and a request whose did matches no line is dropped
// without an answer. A request for a line other than the current one leaves the DSP, the fax
// status and the held flag alone.
void TalkReinvitePro(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    zv_printf("CallCtl: Chn %d re-invite rev\n", chn);
    const int found = CallLineOfDid(rec, req->SipInfo.did);
    if (found < 0)
        return;
    const uint16_t line = static_cast<uint16_t>(found);
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    // The session and SIP data are stored before the branch, so a held line's record is refreshed
    // in the same way as the current one.
    cs.SessionInfo = req->SessionInfo;
    cs.SipInfo = req->SipInfo;
    if (line != rec->CurLineIndex) {
        // A held line's session refresh: answer it so the far end keeps the
        // call, but leave the voice path to the current line.
        if (req->MediaValid == 1) {
            cs.MediaInfo = req->MediaInfo;
            CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &cs.MediaInfo);
            cs.MediaValid = 1;
        }
        // Audio type 0 is answered here whatever was offered, because a line without the voice
        // path does not switch to fax.
        Answer792(req, rec, line, 0);
        return;
    }
    uint16_t answerType = 0;
    if (req->MediaValid == 1) {
        cs.MediaInfo = req->MediaInfo;
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &cs.MediaInfo);
        CallMedia::MSTermReqConnectDsp(chn, rec->TermId[line], &cs.MediaInfo);
        cs.MediaValid = 1;
        // The offered type picks the DSP mode and the answered type, which can differ. Offer 2
        // with a fax mode of 0 gives FaxStatus 2 and answer 2, while any other fax mode turns the
        // same offer into FaxStatus 1 and answer 1. Offers 1 and 3 are answered with their own
        // number, and the rest with 0.
        switch (req->MediaInfo.AudioType) {
        case 2:
            if (CfgGetFaxMode(chn) != 0) {
                CallMedia::MSDspSetSendRev(chn);
                rec->FaxStatus = 1;
                answerType = 1;
            } else {
                CallMedia::MSDspSetT38SendRev(chn);
                rec->FaxStatus = 2;
                CallMedia::SetDetectDCNFlag(chn, 1);
                answerType = 2;
                zv_printf("CallCtl: Chn %d Enter T.38 status\n", chn);
            }
            break;
        case 3:
            CallMedia::MSDspSetSendRev(chn);
            answerType = 3;
            break;
        case 1:
            CallMedia::MSDspSetSendRev(chn);
            rec->FaxStatus = 1;
            answerType = 1;
            break;
        default: {
            // Direct 1 leaves this side receiving, 2 leaves it sending, and other values open both
            // ways. The held flag is raised just for Direct 1, on channels where Fxs_or_Fxo is 1.
            const uint16_t dir = req->MediaInfo.Direct;
            if (dir == 1) {
                CallMedia::MSDspSetOnlyRev(chn);
                if (Fxs_or_Fxo[chn] == 1)
                    rec->HeldFlag[line] = 1;
                if (IsPhone == 1)
                    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_REINVITE);
            } else {
                if (dir == 2)
                    CallMedia::MSDspSetOnlySend(chn);
                else
                    CallMedia::MSDspSetSendRev(chn);
                // The flag is tested before it is cleared below. With the two steps swapped, the
                // resumed event would never be sent.
                if (IsPhone == 1 && rec->HeldFlag[line] == 1)
                    CallSendEvent2Lcm(rec, 0, EV_LCM_CALL_RESUMED);
                rec->HeldFlag[line] = 0;
            }
            answerType = 0;
            break;
        }
        }
    } else {
        cs.MediaValid = 0;
    }
    Answer792(req, rec, line, answerType);
}

namespace
{

uint16_t HoldLineOf(const CallCtlDataStruct *rec)
{
    return IsPhone == 1 ? rec->LcmLineIndex : rec->CurLineIndex;
}

// Ends the local hold in the call state, the flags, the SIP side and LCM. It does not touch the
// DSP, so the callers open the voice path themselves.
void Resume(CallCtlDataStruct *rec, uint16_t line)
{
    CallSetState(rec, line, CALLS_STATE_TALK);
    rec->HoldFlag[line] = rec->RelOnHookFlag[line] = 0;
    CallCtlSendReSetup2Sip(rec, line);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RESUMED);
}

// Finds the released call by cid, and a cid of -1 matches no line. On multi-line phones
// XPhoneRelPro does the work and the scan goes on. Elsewhere a match on the current line is
// acknowledged, set idle and has its terminal released, which ends the scan.
void HoldRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec, uint16_t cur)
{
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (m->SipInfo.cid == -1 || rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ENDED);
        if (line != cur || CallIsMultiLinePhone())
            continue;
        CallCtlSendRelAck2Sip(rec, line);
        rec->LineCSState[line] = CS_STATE_IDLE;
        CallSingleReleaseOrIdle(rec, line);
        CallReleaseTerm(rec, line);
        return;
    }
}

// Mode 1 transfers blind, 2 starts a new call and 0 makes an attended transfer. Another mode value
// leaves just the log line.
void HoldKeyTransfer(CallCtlDataStruct *rec, uint16_t key)
{
    const int mode = CfgGetDssKeyTranMode();
    zv_printf("CallCtl: BLF or BLFList or SpeedDial DssKey, KeyNo %d, Transfer Mode %d\n", key, mode);
    if (mode == 1)
        XPhoneDssKeyBlindTranPro(rec, key);
    else if (mode == 2)
        XPhoneDssKeyNewCallPro(rec, key);
    else if (mode == 0)
        XPhoneDssKeyAttendTranPro(rec, key);
}

} // namespace

// The event decides which struct msg is read as, so a new case must use the cast that fits its
// event. Most cases work on HoldLineOf's line, but a release or a NOTIFY_200 uses CurLineIndex or
// searches by cid.
void CallStateHoldLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const PHY_INFO *phy = reinterpret_cast<const PHY_INFO *>(msg);
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = HoldLineOf(rec);
    switch (event) {
    // These events are swallowed so that they do not reach CallUnprocessed in the default case.
    case EV_L2_DIGIT:
    case EV_CALL_KEY_SCAN:
    case EV_CALL_RELEASE_DONE:
    case EV_CALL_ANSWER:
        return;
    case EV_L2_OFFHOOK:
        Resume(rec, line);
        CallMedia::MSDspSetSendRev(chn);
        // Going on hook in this state disconnects the terminal from the DSP, so going off hook has
        // to connect it again with the media kept in the record.
        CallMedia::MSTermReqConnectDsp(chn, rec->TermId[line], &rec->CallSetup[line].MediaInfo);
        if (CallIsMultiLinePhone())
            CallMedia::SetLineLedStatus(line, CALLS_STATE_INITIATE);
        return;
    case EV_L2_KEY_HOLD:
    case 459:
    case 460:
    case 493:
    case EV_CALL_NOTIFY_TALK:
        CallMedia::MSDspSetSendRev(chn);
        Resume(rec, line);
        if (CallIsMultiLinePhone()) {
            CallMedia::StopLineLedFlash(line);
            CallMedia::SetLineLedStatus(line, CALLS_STATE_INITIATE);
        }
        return;
    case EV_L2_KEY_TRANSFER:
        // A transfer is refused while the far end holds this line, which TalkReinvitePro marks in
        // HeldFlag.
        if (IsPhone == 1 && rec->HeldFlag[line] != 1)
            HoldLeafTranPro(rec);
        return;
    case EV_L2_ONHOOK:
        SendRingingEvent(rec, rec->TermId[line], chn, line);
        CallMedia::MSDspStopSendRev(chn);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_HELD);
        return;
    case EV_CALL_DIAL_NUMBER:
        XPhoneHoldNewCallPro(msg, rec);
        return;
    case 433:
    case EV_L2_DSS_BLF:
    case EV_L2_DSS_BLFLIST:
        // For these keys the Line field of the message holds the key number, not a call line.
        HoldKeyTransfer(rec, phy->Line);
        return;
    case EV_P_CS_RELEASE:
        HoldRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec, rec->CurLineIndex);
        return;
    case NOTIFY_200: {
        const auto *m = reinterpret_cast<const P_CS_NOTIFY_Struct *>(msg);
        if (IsPhone == 1) {
            zv_printf("CallCtl: Rev NOTIFY_200!!!\n");
            for (uint16_t l = 0; l < CALL_MAX_LINE; ++l) {
                if (m->SipInfo.cid == -1 || rec->CallSetup[l].SipInfo.cid != m->SipInfo.cid)
                    continue;
                zv_printf("CallCtl: Line %d Transfer Success, Send BYE to Peer!!!\n", l);
                CallSendEvent2Lcm(rec, l, EV_LCM_CALL_RELEASED);
                CallCtlSendRel2Sip(rec, l);
                XPhoneRelPro(rec, l);
            }
        } else {
            const uint16_t cur = rec->CurLineIndex;
            CallCtlSendRel2Sip(rec, cur);
            CallCtlSendRel2Sip(rec, static_cast<uint16_t>((cur ^ 1) & 1));
        }
        return;
    }
    default:
        CallUnprocessed(rec, event, "CALLS_STATE_HOLD!");
    }
}
