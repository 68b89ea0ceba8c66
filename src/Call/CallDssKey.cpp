// DSS keys: the key numbering, what a press of each key kind becomes, the
// translation of soft and function keys while the phone is idle, and the
// account a key calls on.
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_account.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Record counts are taken from the configuration arrays themselves, so lookups stay inside them
// even where the profile counts more keys.
constexpr unsigned kLineRecords = sizeof CfgBuffer.Line_DssKeyAttr / sizeof CfgBuffer.Line_DssKeyAttr[0];
constexpr unsigned kMemoryRecords =
    sizeof CfgBuffer.Memory_DssKeyAttr / sizeof CfgBuffer.Memory_DssKeyAttr[0];
constexpr unsigned kProgramRecords =
    sizeof CfgBuffer.Program_DssKeyAttr / sizeof CfgBuffer.Program_DssKeyAttr[0];
constexpr uint16_t L2_IDLE_STATE = 128;

// Indexed directly by DSS type, so the order must follow the type values. The assertion below
// checks only the number of entries, not their order.
const char *const kDssNames[] = {
    "DSS_NA",
    "DSS_Line",
    "DSS_SpeedDial",
    "DSS_BLF",
    "DSS_BLFList",
    "DSS_VoiceMail",
    "DSS_PickUp",
    "DSS_GroupPickup",
    "DSS_CallPark",
    "DSS_Intercom",
    "DSS_DTMF",
    "DSS_Prefix",
    "DSS_LocalGroup",
    "DSS_XMLGroup",
    "DSS_XMLBrowser",
    "DSS_LDAP",
    "DSS_BroadsoftGroup",
    "DSS_Conference",
    "DSS_Forward",
    "DSS_Transfer",
    "DSS_Hold",
    "DSS_DND",
    "DSS_Redial",
    "DSS_CallReturn",
    "DSS_SMS",
    "DSS_Record",
    "DSS_URLRecord",
    "DSS_Paging",
    "DSS_GroupListening",
    "DSS_PublicHold",
    "DSS_PrivateHold",
    "DSS_ShareLine",
    "DSS_HotDesking",
    "DSS_ACD",
    "DSS_ZeroTouch",
    "DSS_URL",
    "DSS_History",
    "DSS_Directory",
    "DSS_Menu",
    "DSS_NewSMS",
    "DSS_Status",
    "DSS_SwitchAccountUp",
    "DSS_SwitchAccountDown",
    "DSS_LocalPhoneBook",
    "DSS_BroadSoftPhoneBook",
    "DSS_XMLPhoneBook",
    "DSS_NetWorkCallLog",
    "DSS_MultiPaging",
    "DSS_MAX",
};
static_assert(sizeof kDssNames / sizeof kDssNames[0] == DSS_MAX + 1);

// The message of a line or memory key press, 0 for none.
uint16_t KeyPressMessage(int type)
{
    // Types 1 to 13 give 432 to 444. Type 14 breaks the run with 466, and types 15 to 31 resume at
    // 445 to 461, so type 21 gives 451.
    if (type >= 1 && type <= 13)
        return static_cast<uint16_t>(431 + type);
    if (type == 14)
        return 466;
    if (type >= 15 && type <= 31)
        return static_cast<uint16_t>(430 + type);
    switch (type) {
    case 32:
        return 465;
    case 33:
        return 462;
    case 34:
        return 463;
    case 35:
        return 464;
    default:
        return 0;
    }
}

bool AlsoToScreen(int type)
{
    return (type >= 12 && type <= 16) || type == 24 || (type >= 32 && type <= 35);
}

// An account needs to be active and valid, and then either registered or allowed to call out
// without registration.
bool Usable(int aid)
{
    return CfgGetAccountActive(aid) == 1 && CfgGetAccountValide(aid) == 1 &&
           (CfgGetAllowOutCallWithoutReg(aid) == 1 || gCallPeers.GetAccountRegStatus(aid) != 0);
}

void ToScreen(uint16_t event, uint16_t key)
{
    const PHY_INFO phy{0, key};
    CallSendMsg(event, &phy, sizeof phy, LcmPid);
}

} // namespace

// Key numbers form one range: line keys from 0, memory keys from LineKeyNums, program keys from
// LineNums. With LineKeyNums 4 and LineNums 10, key 6 is memory record 2 and key 11 is program
// record 1. A key without a configuration record gives nullptr, so callers must check.
DssKeyAttrStruct *GetDssKeyAttr(unsigned KeyNo)
{
    if (KeyNo < LineKeyNums)
        return KeyNo < kLineRecords ? &CfgBuffer.Line_DssKeyAttr[KeyNo] : nullptr;
    if (KeyNo < LineNums) {
        const unsigned i = KeyNo - LineKeyNums;
        return i < kMemoryRecords ? &CfgBuffer.Memory_DssKeyAttr[i] : nullptr;
    }
    if (KeyNo < static_cast<unsigned>(LineNums) + ProgKeyNums) {
        const unsigned i = KeyNo - LineNums;
        return i < kProgramRecords ? &CfgBuffer.Program_DssKeyAttr[i] : nullptr;
    }
    return nullptr;
}

// A key without a record reads as type 0, which lets the Is...Key tests answer 0 without their own
// null check.
int GetDssKeyType(unsigned KeyNo)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    return k != nullptr ? k->DssType : 0;
}

int IsBLFKey(unsigned KeyNo)
{
    const int t = GetDssKeyType(KeyNo);
    return t == DSS_BLF || t == DSS_BLFList ? 1 : 0;
}

int IsLineKey(unsigned KeyNo)
{
    const int t = GetDssKeyType(KeyNo);
    return t == DSS_Line || t == DSS_ShareLine ? 1 : 0;
}

int IsSCAKey(unsigned KeyNo)
{
    return GetDssKeyType(KeyNo) == DSS_ShareLine ? 1 : 0;
}

// Account 255 marks a key with no fixed account; CallGetValideAid picks one for it when asked.
int IsAutoAcctLineKey(unsigned KeyNo)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    return k != nullptr && k->DssType == DSS_Line && k->aid == 255 ? 1 : 0;
}

int IsShareAccount(int aid)
{
    if (aid < 0 || aid > AidNums)
        return 0;
    // Covers line and memory keys only, since program keys are numbered from LineNums upward.
    for (unsigned key = 0; key < LineNums; ++key) {
        const DssKeyAttrStruct *k = GetDssKeyAttr(key);
        if (k != nullptr && k->DssType == DSS_ShareLine && k->aid == aid)
            return 1;
    }
    return 0;
}

int GetFirstAvaliableAid()
{
    for (int aid = 0; aid < AidNums && aid < 8; ++aid)
        if (gCallPeers.GetAccountRegStatus(aid) != 0)
            return aid;
    // -1 keeps "none registered" apart from account 0; callers here turn it into 0 themselves.
    return -1;
}

int DssKey2Aid(unsigned KeyNo)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    // An account of 0 counts as unbound here.
    return k != nullptr && k->aid >= 1 && k->aid < AidNums ? k->aid : 255;
}

// An unbound key falls back on the configuration's account for that key number, without looking at
// registration. GetDssKeyAid differs only in falling back on the first registered account.
int GetDssKeyAid_Init(unsigned KeyNo)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    if (k == nullptr)
        return 0;
    if (k->aid >= 1 && k->aid < AidNums)
        return k->aid;
    const int aid = CfgGetPhoneValideAid(KeyNo);
    return aid >= 0 && aid < AidNums ? aid : 0;
}

int GetDssKeyAid(unsigned KeyNo)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    if (k == nullptr)
        return 0;
    if (k->aid >= 1 && k->aid < AidNums)
        return k->aid;
    const int aid = GetFirstAvaliableAid();
    return aid >= 0 && aid < AidNums ? aid : 0;
}

int CallGetValideAid(unsigned KeyNo)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    if (k == nullptr)
        return 0;
    // Here a stored 0 is a real binding and is returned, unlike in GetDssKeyAid, where 0 leads to
    // the fallback.
    if (k->aid != 255)
        return k->aid;
    // Only line keys try the account configured for their own number, and only if it is registered
    // or may call without registration. Other keys go straight to the first registered account.
    if (KeyNo < LineKeyNums) {
        const int aid = CfgGetPhoneValideAid(KeyNo);
        if (CfgGetAllowOutCallWithoutReg(aid) == 1 || gCallPeers.GetAccountRegStatus(aid) != 0)
            return aid;
    }
    const int first = GetFirstAvaliableAid();
    return first >= 0 ? first : 0;
}

int CallGetNextValideAid(unsigned KeyNo)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    if (k == nullptr)
        return 0;
    if (k->aid != 255)
        return k->aid;
    // Without accounts the modulo below would divide by zero.
    if (AidNums == 0)
        return 0;
    const int a = CallGetValideAid(KeyNo);
    // Walks the accounts round robin from the key's own account. With AidNums 4, a = 1 and
    // SelectAidOffset 2, it tries 3, then 0, then 1 after the offset wraps to 0, then 2.
    for (int tries = 0; tries < AidNums; ++tries) {
        const int aid = (a + SelectAidOffset) % AidNums;
        // The offset moves on before the account is tested, and it outlives the call, so the next
        // search starts past the account returned here.
        if (++SelectAidOffset >= AidNums)
            SelectAidOffset = 0;
        if (Usable(aid)) {
            zv_printf("CallCtl: Get Next Account %d\n", aid);
            return aid;
        }
    }
    const int first = GetFirstAvaliableAid();
    return first >= 0 ? first : 0;
}

// The index counts within its own group, type 2 for line keys and type 1 for memory keys. Returns
// 0 once the press is posted and -1 for a bad index or a key type without a message.
int DssKeyTranslatePro(int type, unsigned index)
{
    int dss = 0;
    uint16_t key = 0;
    if (type == 2) {
        if (index >= LineKeyNums || index >= kLineRecords)
            return -1;
        dss = CfgBuffer.Line_DssKeyAttr[index].DssType;
        key = static_cast<uint16_t>(index);
        zv_printf("line Key %d ==> ", index + 1);
    } else if (type == 1) {
        // The configuration holds fewer memory key records than the profile counts.
        if (index >= MemoryKeyNums || index >= kMemoryRecords)
            return -1;
        dss = CfgBuffer.Memory_DssKeyAttr[index].DssType;
        // Converts the group index to the common numbering: with LineKeyNums 4, memory index 2 is
        // sent as key 6, which GetDssKeyAttr resolves to the same record.
        key = static_cast<uint16_t>(LineKeyNums + index);
        zv_printf("Memory Key %d ==> ", index + 1);
    } else {
        return -1;
    }
    if (dss >= 0 && dss <= DSS_MAX)
        zv_printf("%s\n", kDssNames[dss]);
    const uint16_t event = KeyPressMessage(dss);
    if (event == 0)
        return -1;
    const PHY_INFO phy{0, key};
    CallPostMsg(event, &phy, sizeof phy, FXSCallPID);
    // These types are posted twice, to the call process and to the screen, with the same event and
    // key.
    if (AlsoToScreen(dss))
        CallPostMsg(event, &phy, sizeof phy, LcmPid);
    return 0;
}

// The position in this table is the program key's record index, so event 278 selects record 4.
// Reordering the entries would attach keys to other records.
int GetProgKeyIndex(uint16_t event)
{
    static const uint16_t kKeys[] = {410, 411, 412, 413, 278, 279, 280, 281, 285, 272, 270, 268, 416, 269};
    for (int i = 0; i < static_cast<int>(sizeof kKeys / sizeof kKeys[0]); ++i)
        if (kKeys[i] == event)
            return i;
    return -1;
}

// A result of 0 means the key ended at the screen. -1 does not mean nothing was sent, as menu and
// volume keys are forwarded and still return -1. NewEvent starts as the original event and changes
// only for functions given their own message.
int ProgramKeyTranslatePro(BYTE *msg, uint16_t event, uint16_t *NewEvent, int l2State)
{
    if (NewEvent != nullptr)
        *NewEvent = event;
    if (event == EV_L2_DIGIT)
        return -1;
    // While the menu is open the screen gets the untouched message, so configured key functions do
    // not fire.
    if (PhoneEnterMenuCfg == 1) {
        CallSendMsg(event, msg, GET_LENGTH(), LcmPid);
        return -1;
    }
    if (event == 288) { // INFO key
        CallSendMsg(event, msg, GET_LENGTH(), LcmPid);
        return 0;
    }
    if (event == 395 || event == 396) { // volume keys
        CallSendMsg(event, msg, GET_LENGTH(), LcmPid);
        return -1;
    }
    const int index = GetProgKeyIndex(event);
    if (index < 0)
        return -1;
    const uint16_t key = static_cast<uint16_t>(LineNums + index);
    // A configured function applies only when both the line state and the call state are idle.
    // Otherwise the screen gets the key under its original event.
    if (l2State != L2_IDLE_STATE || GetCallCtlState(0) != CS_STATE_IDLE) {
        ToScreen(event, key);
        return -1;
    }
    // A key beyond the stored records counts as type 0 and so ends in the unassigned case below.
    const int dss =
        static_cast<unsigned>(index) < kProgramRecords ? CfgBuffer.Program_DssKeyAttr[index].DssType : 0;
    if (dss > 0 && dss < DSS_MAX)
        zv_printf("%s\n", kDssNames[dss]);
    // Functions the line process handles under their own message.
    switch (dss) {
    case DSS_SpeedDial:
    case DSS_PickUp:
    case DSS_GroupPickup:
    case DSS_Intercom:
    case DSS_Forward:
    case DSS_DND:
    case DSS_Redial:
    case DSS_CallReturn:
        // Nothing is sent here; the caller gets the replacement through NewEvent, for example 433
        // for type 2.
        if (NewEvent != nullptr)
            *NewEvent = KeyPressMessage(dss);
        return -1;
    default:
        break;
    }
    // Functions that only the screen shows.
    if ((dss >= 12 && dss <= 16) || dss == 24) {
        ToScreen(KeyPressMessage(dss), key);
        return 0;
    }
    // KeyPressMessage returns 0 for these types, so the event is computed here: 36 gives 467 and
    // 46 gives 477.
    if (dss >= 36 && dss <= 46) {
        ToScreen(static_cast<uint16_t>(467 + (dss - 36)), key);
        return 0;
    }
    // An unassigned key keeps its original event, leaving the screen to act on the key itself.
    if (dss == DSS_NA || dss >= DSS_MultiPaging || dss < 0) {
        ToScreen(event, key);
        return 0;
    }
    // Remaining types, such as 10, send nothing and leave NewEvent as the original event.
    return -1;
}

void CfgUpdateDssKeyAttr() {}
