// Feature-code synchronisation and the datagram scrambler.
#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/sip_feature.h"

#include <cstdio>
#include <cstring>

#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_call.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_subscribe.h"
#include "SIP/vua_translate.h"

// Tells the server about call forwarding and do-not-disturb by placing short calls to feature
// codes, and scrambles or reverses datagram bytes in place. For each account FeatureCodeCtl holds
// a phase, 0 to 2 for the three forwards and 3 for do-not-disturb, and a state that is 1 while a
// code's call is up. FeatureCodePro takes the registration, configuration and call events and
// moves to the next phase when a call ends or fails. The do-not-disturb call is the exception: its
// BYE waits for a timer.
SipFeatureHooks gSipFeatureHooks{.SendNewInvite = SendNewInvite};
HOOK_TABLE_REPORT(gSipFeatureHooks);

namespace
{

bool aid_ok(int aid)
{
    return aid >= 0 && aid < 8;
}

const SubForwardStruct *forward_of(int phase)
{
    FeaturesAttrStruct &f = CfgBuffer.StFeatruesAttr;
    // Phase 3 has no forward record and gives null; SendFeatureCodeEvent2Sip asks only for phases
    // below 3, so it uses the result unchecked.
    switch (phase) {
    case 0:
        return &f.STForward_Attr.STAlways;
    case 1:
        return &f.STForward_Attr.STBusy;
    case 2:
        return &f.STForward_Attr.STNo_Answer;
    default:
        return nullptr;
    }
}

// Fixed-size texts of the record may fill their array.
void copy_text(char *out, size_t size, const char *in, size_t inSize, size_t most)
{
    // The text ends at a null, at the array's end or at most, whichever comes first. A
    // 25-character text in a 32-byte array with most 20 and size 21 copies 20 bytes and puts the
    // null at index 20. size must be at least 1.
    const size_t n = strnlen(in, inSize < most ? inSize : most);
    const size_t m = n < size - 1 ? n : size - 1;
    std::memcpy(out, in, m);
    out[m] = '\0';
}

// The do-not-disturb code's call waiting for its BYE.
struct DndWait {
    // A cid of -1 means that no BYE is waiting.
    int cid = -1;
    int did = -1;
};
DndWait s_dndWait[8];

} // namespace

int SendFeatureCodeEvent2Sip(int aid, int phase)
{
    // Returns 1 when a code was handed on for dialling and -1 when this phase has nothing to send.
    // A 1 does not mean that the call went out.
    if (!aid_ok(aid) || phase < 0 || phase > 3)
        return -1;
    char dial[64] = "";
    ST_FEATURE rec{};
    if (phase < 3) {
        static const int kType[] = {TYPE_FEATURE_CFA, TYPE_FEATURE_CFB, TYPE_FEATURE_CFN};
        const SubForwardStruct *fw = forward_of(phase);
        rec.Feturekey = fw->RadioValue;
        rec.featureType = kType[phase];
        copy_text(rec.Target, sizeof rec.Target, fw->Target, sizeof fw->Target, sizeof rec.Target - 1);
        // 20 characters of code and 40 of target make at most 60, which fits dial with its null.
        char on[21], target[41];
        copy_text(on, sizeof on, fw->OnCode, sizeof fw->OnCode, 20);
        copy_text(target, sizeof target, fw->Target, sizeof fw->Target, 40);
        // Switching on dials the code and target as one number: "*72" and "2001" become "*722001".
        // Switching off needs the off code alone. A missing code or target skips the phase.
        if (fw->RadioValue == 1 && on[0] && target[0])
            std::snprintf(dial, sizeof dial, "%s%s", on, target);
        else if (fw->RadioValue == 0 && fw->OffCode[0])
            copy_text(dial, sizeof dial, fw->OffCode, sizeof fw->OffCode, sizeof fw->OffCode);
        else
            return -1;
    } else {
        const DNDStruct &d = CfgBuffer.StFeatruesAttr.STDND_Attr;
        const int state = CfgGetDNDFlag() ? 1 : 0;
        const char *code = state ? d.DND_OnCode : d.DND_OffCode;
        if (!code[0])
            return -1;
        copy_text(dial, sizeof dial, code, sizeof d.DND_OnCode, sizeof d.DND_OnCode);
        rec.Feturekey = state;
        rec.featureType = TYPE_FEATURE_DND;
        // The phase is set here so that the answer is treated as do-not-disturb even when this was
        // not reached through FeatureCodeNextPhase. Clearing cid and state readies the account for
        // the new call.
        FeatureCodeCtl[aid].phase = 3;
        FeatureCodeCtl[aid].cid = -1;
        FeatureCodeCtl[aid].state = 0;
    }
    SendFeatureCode2SS(aid, dial, &rec);
    return 1;
}

int FeatureCodeNextPhase(int aid)
{
    if (!aid_ok(aid))
        return 1;
    FeatureCodeCtlStruct &c = FeatureCodeCtl[aid];
    c.cid = -1;
    c.state = 0;
    // Phases without a code are passed over: from phase 0, if 1 has nothing to send and 2 does,
    // the loop stops at 2. After phase 3 the account returns to phase 0, ready for the next round.
    while (c.phase < 3) {
        ++c.phase;
        if (SendFeatureCodeEvent2Sip(aid, c.phase) == 1)
            return 1;
    }
    c.phase = 0;
    c.state = 0;
    return 1;
}

int FeatureCodePro(int aid, int cid, int type, vua_event_t *e)
{
    if (!aid_ok(aid))
        return -1;
    // A result of 1 means that the event belonged to a feature code call and is used up; -1 leaves
    // it to the caller's normal handling.
    FeatureCodeCtlStruct &c = FeatureCodeCtl[aid];
    if (c.state == 0) {
        switch (type) {
        case FEATURE_CODE_REGISTERED:
        case FEATURE_CODE_CFG_SAVED:
            // A later phase still in progress is not restarted. When phase 0 has nothing to send,
            // the search goes on with phase 1.
            if (c.phase == 0 && SendFeatureCodeEvent2Sip(aid, 0) != 1)
                FeatureCodeNextPhase(aid);
            return -1;
        case FEATURE_CODE_INVITE_SENT:
            c.cid = cid;
            c.state = 1;
            return 1;
        case FEATURE_CODE_INVITE_NOT_SENT:
            FeatureCodeNextPhase(aid);
            return 1;
        default:
            return -1;
        }
    }
    if (c.state != 1) {
        // A state other than 0 or 1 is unknown, so the account is put back to idle.
        c.cid = -1;
        c.state = 0;
        c.phase = 0;
        return -1;
    }
    // Another call on the same account is not ours to claim.
    if (cid != c.cid)
        return -1;
    if (type > 17)
        return 1;
    switch (type) {
    case VUA_CALL_NOANSWER:
    case VUA_CALL_REQUESTFAILURE:
    case VUA_CALL_SERVERFAILURE:
    case VUA_CALL_GLOBALFAILURE:
    case VUA_CALL_TIMEOUT:
        // A refused or unanswered code does not stop the round; the remaining codes are still
        // tried.
        FeatureCodeNextPhase(aid);
        return 1;
    case VUA_CALL_ANSWERED:
        if (!e)
            return 1;
        // The ACK completes the INVITE and has to precede the BYE.
        SipCallSendAckForInvite(e);
        if (c.phase == 3) {
            // The server needs a moment before the BYE; the SIP process
            // goes on meanwhile and the call stays claimed.
            zv_printf("DND Feature Code: For Asterisk, when DND enable or disable, need 2 seconds delay\n");
            // State stays 1 and the cid is kept, so later events of this call are still claimed.
            // The account number travels with the timer and finds the slot again.
            s_dndWait[aid] = {e->cid, e->did};
            EXTRA_SET_TIMER(200, 7, static_cast<WORD32>(aid));
            return 1;
        }
        SipTu::vua_call_terminate(e->cid, e->did, aid);
        FeatureCodeNextPhase(aid);
        return 1;
    default:
        return 1;
    }
}

void SipFeatureReset()
{
    for (DndWait &w : s_dndWait)
        w = {};
}

void SipFeatureCodeTimer(WORD32 extra)
{
    const int aid = static_cast<int>(extra);
    // A timer that fires after SipFeatureReset finds cid -1 and does nothing.
    if (!aid_ok(aid) || s_dndWait[aid].cid < 0)
        return;
    const DndWait w = s_dndWait[aid];
    // The slot is emptied before the call is ended, so the same wait cannot be served twice.
    s_dndWait[aid] = {};
    SipTu::vua_call_terminate(w.cid, w.did, aid);
    // If an event has already moved the sequence on, the cid no longer matches; advancing again
    // would skip a code.
    if (FeatureCodeCtl[aid].state == 1 && FeatureCodeCtl[aid].cid == w.cid)
        FeatureCodeNextPhase(aid);
}

void CfgChangeFeatureCodePro()
{
    // Only accounts with a non-zero registration status are told; the second bound keeps to the
    // eight slots used here.
    for (int aid = 0; aid < AidNums && aid < 8; ++aid)
        if (AccountInfo[aid].RegStatus != 0)
            FeatureCodePro(aid, -1, FEATURE_CODE_CFG_SAVED, nullptr);
}

void SipFeatureCodeCall(CS_P_SETUP_Struct *setup)
{
    if (!setup)
        return;
    const int aid = setup->SipInfo.aid;
    // The number is logged as a string below, so it is closed first.
    setup->PeerNumber[sizeof setup->PeerNumber - 1] = '\0';
    int cid = -1;
    if (aid_ok(aid) && aid < AidNums && CfgGetAccountActive(aid) != 0 && CfgGetAccountValide(aid) != 0) {
        if (GetServerType(aid) == 1 && CfgGetFeatureKeySynFlag(aid) == 1)
            SipSendFeatureSubscriber(setup);
        // With an empty hook cid stays -1 and the attempt counts as failed.
        if (gSipFeatureHooks.SendNewInvite)
            cid = gSipFeatureHooks.SendNewInvite(setup);
        if (cid > 0) {
            const MEDIA_INFO &m = setup->MediaInfo;
            zv_printf("SIP: aid %d Send FeatureCode %s, cid %d, wIP 0x%0x, port %u, Interval %d, Codec %d, "
                      "Audio %d\n",
                      aid, setup->PeerNumber, cid, m.wMediaIP, static_cast<unsigned>(m.MediaPort), m.Interval,
                      m.CodecType, m.AudioType);
            zv_syslog(6, "SIP: aid %d Send FeatureCode %s, cid %d", aid, setup->PeerNumber, cid);
        }
    }
    // An inactive account and a failed INVITE both end here, and reporting it lets the sequence go
    // on to the next code.
    if (cid <= 0) {
        zv_printf("SIP: aid %d Send FeatureCode %s Fail\n", aid, setup->PeerNumber);
        zv_syslog(3, "SIP: aid %d Send FeatureCode %s Fail", aid, setup->PeerNumber);
        FeatureCodePro(aid, cid, FEATURE_CODE_INVITE_NOT_SENT, nullptr);
        return;
    }
    zv_printf("SIP: aid %d Send FeatureCode Success\n", aid);
    zv_syslog(6, "SIP: aid %d Send FeatureCode %s Success", aid, setup->PeerNumber);
    // This stores the cid by which FeatureCodePro recognises the call's later events.
    FeatureCodePro(aid, cid, FEATURE_CODE_INVITE_SENT, nullptr);
}

// ---- the scrambler --------------------------------------------------------------------

namespace
{

struct Variant {
    unsigned selector;
    unsigned char first;
    unsigned char second;
};
constexpr unsigned char kMasks1[] = {VOIP_SCRAMBLER_MASKS_1};
constexpr unsigned char kMasks2[] = {VOIP_SCRAMBLER_MASKS_2};
static_assert(sizeof kMasks1 == 2 && sizeof kMasks2 == 2, "each scrambler variant has two masks");
static_assert(VOIP_SCRAMBLER_SELECTOR_1 != VOIP_SCRAMBLER_SELECTOR_2, "the two variants need two selectors");
static_assert(VOIP_SCRAMBLER_SELECTOR_1 != 100 && VOIP_SCRAMBLER_SELECTOR_2 != 100 &&
                  VOIP_SCRAMBLER_SELECTOR_1 != 102 && VOIP_SCRAMBLER_SELECTOR_2 != 102,
              "100 is the setting's default and 102 selects the Mac header");
constexpr Variant kVariants[] = {
    {VOIP_SCRAMBLER_SELECTOR_1, kMasks1[0], kMasks1[1]},
    {VOIP_SCRAMBLER_SELECTOR_2, kMasks2[0], kMasks2[1]},
};
constexpr unsigned char kOdd = VOIP_SCRAMBLER_ODD;

} // namespace

void EncryptSipRtpPro(char *buffer, uint16_t length, unsigned index)
{
    // Buffers shorter than 3 bytes, and settings that match no variant, leave the data unchanged.
    if (!buffer || length < 3)
        return;
    const unsigned sel = CfgGetSpecialFeature(index);
    const Variant *v = nullptr;
    for (const Variant &k : kVariants)
        if (k.selector == sel)
            v = &k;
    if (!v)
        return;
    auto *b = reinterpret_cast<unsigned char *>(buffer);
    unsigned i = 0;
    // Bytes are masked in pairs, and an odd last byte gets its own mask: with length 5 the pairs
    // are 0-1 and 2-3, and byte 4 takes kOdd. XOR undoes itself, so a second pass with the same
    // setting restores the data.
    for (; i + 1 < length; i += 2) {
        b[i] ^= v->first;
        b[i + 1] ^= v->second;
    }
    if (length & 1)
        b[length - 1] ^= kOdd;
}

void EncryptRtpPro(char *packet, int length, unsigned Chn)
{
    // The range is checked before narrowing to 16 bits, where 65536 would turn into 0.
    if (length > 0 && length <= 0xFFFF)
        EncryptSipRtpPro(packet, static_cast<uint16_t>(length), Chn);
}

void DecryptSipTSN(char *buffer, uint16_t length)
{
    if (!buffer)
        return;
    // Reverses the bytes in place: with length 5, 0 swaps with 4 and 1 with 3, and 2 stays.
    // Running it twice gives the input back, and lengths 0 and 1 do nothing.
    for (unsigned i = 0; i < length / 2u; ++i) {
        const char t = buffer[i];
        buffer[i] = buffer[length - 1 - i];
        buffer[length - 1 - i] = t;
    }
}
