// Expansion link: the UDP text link between a key expansion module and its
// phone. Both ends live here; the module end runs on the expansion module
// build, the phone end on phones (IsPhone 1). Addresses are IPv4 in host
// order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Cfg/CfgRecord.h"
#include "RTOS/oss/oss_types.h"
#include "RTOS/oss/vos/hook_slots.h"

inline constexpr uint16_t EXP_LINK_PORT = 10025;
inline constexpr uint16_t EXP_NOTIFY_PORT = 10024;
inline constexpr uint16_t EXP_CHECK_PORT = 10026;
inline constexpr uint32_t EXP_NOTIFY_GROUP = 0xE0000201u; // 224.0.2.1
inline constexpr uint32_t EXP_CHECK_GROUP = 0xE0000301u;  // 224.0.3.1
inline constexpr int EXP_MODULE_MAX = 6;
// Module messages are built in a pool block of this size.
inline constexpr std::size_t EXP_MSG_SIZE = 10240;
// The phone's page text: two full pages with long values pass 10,240 bytes;
// one datagram of the UDP service holds at most 16,384.
inline constexpr std::size_t EXP_PAGE_MSG_SIZE = 16384;

// Message ids of the link.
enum : WORD16 {
    EV_L2_KEY_LEFT = 280,
    EV_L2_KEY_RIGHT = 281,
    EV_LCM_KEY_ACKED = 389,
    EV_LCM_EXP_CFG_CHANGED = 2498,
    EV_EXP_CFG_UPDATE = 4610,
    EXPENSION_EVENT_KEY_SYN = 4611,
    EXP_EVENT_UNCONNECT = 4612,
    EXP_EVENT_CONNECT = 4613,
    EXP_NO_SELF_ADDR = 4618,
    EXP_EVENT_CONNECTING = 4619,
    EXP_NETWORK_DOWN = 4620,
    EV_LCM_EXP_REGISTER_STATUS = 4614,
    EV_LCM_EXP_LINE_STATUS = 4615,
    EV_LCM_EXP_BLF_STATUS = 4616,
    EV_LCM_EXP_VOICEMAIL_STATUS = 4617,
    EV_LCM_EXP_REDRAW = 4621,
    EV_LCM_EXP_DND_STATUS = 4622,
    EV_LCM_EXP_FORWARD_STATUS = 4623,
    EV_LCM_EXP_RECORD_STATUS = 4624,
    EV_LCM_EXP_HOLD_STATUS = 4626,
};

// State of the module end.
enum : uint16_t { EXP_STATE_UNCONNECTED = 0, EXP_STATE_ANNOUNCED = 1, EXP_STATE_CONNECTED = 2 };

// A module key press as the phone's line process gets it (4611).
struct ExpansionKeyMessage {
    uint16_t ExpNo;
    uint16_t ExpPage;
    uint16_t ExpKeyNo;
};
static_assert(sizeof(ExpansionKeyMessage) == 6);

// The line or BLF status of one module key (4615, 4616 to the screen bridge).
struct ExpansionStatus {
    ExpansionKeyMessage Key;
    uint16_t Status;
    uint16_t Aid;
    uint16_t Led_Status;
};
static_assert(sizeof(ExpansionStatus) == 12);

// Forward state from the phone, and the accounts' display names; written by
// the link, read by the screen.
struct Forward_Status {
    int32_t ForwardFlag;
    char number[64];
};
extern Forward_Status forward_status;
extern char AidName[8][64];

// Key LED colour and event per key, page * 20 + key; written by the link,
// read by the screen (relaxed atomic access through std::atomic_ref).
struct xb_led_status {
    int32_t xb_led_color[40];
    int32_t xb_led_event[40];
};
extern xb_led_status xb_led_s;

// One key event sent and not yet acknowledged (module end).
struct UdpPackageInfoTag {
    int32_t id;
    char message[128];
    int32_t send_times;
    int32_t tick_times;
    UdpPackageInfoTag *next;
};

// The module's own link record.
extern EXPANSION_CFG ExpM_Cfg;

// Link flags shared between the link process, the UDP thread and the screen.
extern std::atomic<int> DetectOutTimes;
extern std::atomic<int> CloseDownlinkDelay; // initial 6
extern std::atomic<int> DownlinkDebug;
extern std::atomic<int> reboot_flag;
extern std::atomic<int> LCMRestartFinishflag;
extern std::atomic<int> lcmshowflag;
extern std::atomic<int> IfCfgSynOk;
extern std::atomic<int> HaveUpgrade;
extern std::atomic<int> HaveRcvLocal;
// Phone end: the last key press received.
extern ExpansionKeyMessage Exp_KeyMessage;

// What the link calls of its neighbours above it (the module screen, the
// fetches from the phone's web server) and its traffic tap; each owner fills
// its entries, tests set their own. Null entries are skipped.
using ExpLinkRecv = void (*)(char *text, uint32_t fromIp, uint16_t fromPort);
// clang-format off
#define EXP_LINK_HOOKS_SLOTS(X) \
    X(InitCurPage, void()) \
    X(SetScreensaverMode, void(int mode)) \
    X(SetTelnetFlag, void(int flag)) \
    X(GetLocalInfo, void(char *text, uint32_t fromIp, uint16_t fromPort)) \
    X(LocalPbModify, void(char *text, uint32_t fromIp, uint16_t fromPort)) \
    X(CheckVersionAck, void(char *text, uint32_t fromIp, uint16_t fromPort)) \
    X(FetchPhoneBook, void()) /* first datagram after a page sync */ \
    X(Upkeep, void()) /* last step of the module supervision, each second */ \
    X(SendTap, void(const void *data, std::size_t len, uint32_t toIp, uint16_t toPort)) /* every datagram either end sends */
HOOK_TABLE(ExpLinkHooks, EXP_LINK_HOOKS_SLOTS);
// clang-format on
extern ExpLinkHooks gExpLinkHooks;

// Sockets and record.
int InitExpTransUdp();
void InitExpCfg();
int IsExpMNull();

// Module end.
void ExpMRecvPhone(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpAckCheck(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpSocketErrorCheck(uint16_t port, int err);
int SocketConnDetect();
int RevExpDetectEventAck(const char *text);
// Once a second; true when an announcement is due (sent by the caller
// after it released the global lock).
bool CheckConnectState();
void CheckIpValide();
int ExpMSendRegisterReq();
int ExpMSendVoiceMailReq();
int ExpMSendDNDReq();
int ExpMSendForwardReq();
int ExpMSendLcmShowToPhone();
int ExpMSendVersionUpdateReq();
int SendExpVerMessageToPhone();
// Sends text (and its NUL) from the link address to the record's peer.
int ExpMSendText(const char *text, std::size_t len);
// The link record and announce state as the UDP service asks for them: a
// restart pending, the downlink closed, the seconds to wait before closing it
// (0 with DownlinkDebug; taken once), the announcement sent.
int ExpRebootPending();
void ExpDownlinkClosed();
int ExpTakeCloseDownlinkDelay();
void ExpAnnounceSent();

// Module end: the phone's status messages (UDP thread). A message missing a
// key it needs is ignored without reply.
void ExpRevRegisterStatus(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevDndStatus(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevForwardStatus(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevRecordStatus(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevHoldStatus(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevVoiceMailStatus(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevLineStatus(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevBlfStatus(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevScreensaver(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevLedEvent(char *text, uint32_t fromIp, uint16_t fromPort);
// "EXP_RESTART" (kind 4) and "EXP_REBOOT" (kind 1), from the linked phone only.
void ExpRevRestart(char *text, uint32_t fromIp, uint16_t fromPort);
void ExpRevReboot(char *text, uint32_t fromIp, uint16_t fromPort);
// "EXP_CALL_TEST" from the linked phone: "TEST_CONTENT:" becomes the off-hook
// auto-dial command (saved); "enabletelnet" and "disabletelnet" also switch telnet.
void ExpRevCallTest(char *text, uint32_t fromIp, uint16_t fromPort);

// Module end: key pages and key events.
int ParseRevExpCfg(const char *text);
int ParseExpPerPageCfg(const char *page, const char *end, int p);
int SendKeyMessageToPhone(uint16_t key);
int AddPackageToQuene(int id, const char *text);
int DeleteMessageQueueItem(int id);
void ClearMessageQueue();
int CheckMessageQueue();
int ExpRcvKeyAckHandler(const char *text);
int KeyMessageQueueCount();
void PrintKeyMessage();
int ParseKeyMessage(const char *text, ExpansionKeyMessage *msg);

// Phone end.
void PhoneRecvExpM(char *text, uint32_t fromIp, uint16_t fromPort);
void PhoneCheckExpMConn();
int SendPhoneCfg2Exp(int n, int websaveflag);
int PhoneRevExpKey(const char *text, int n);
int ExpDetectEventHandler(const char *text, int n);
int CheckExpMUsed();
int GetExpNo(const char *text);
int CheckRcvMessageACK(const char *text);
void CheckPhoneMessageQueue();
// Sends text (and its NUL) from the phone's link address to module n's peer.
int PhoneSendText(int n, const char *text, std::size_t len);
// Phone end: the module, page and key of an extended key index (after the
// line and memory keys, 40 per module); -1 below them or past module 5.
int GetDetailMessageInfo(int line, int *expNo, int *page, int *key);
// Status writers to the modules; -1 when no module is known.
int SendLineStatusToExp(int line, int aid, int status); // aid 238: no account
int SendBlfStatusToExp(const ExpansionStatus *st);
int CheckExpMOnhook(int line);
int CheckExpMOffhook(int line);
int SendALLExpMStat(const char *text);
// The record whose peer is addr:10025 and in use, else the first unused; -1.
int GetValideExpM(uint32_t addr);
// The answer to a module's "CHECK_VERSION_EVENT" (gExpLinkHooks.PhoneCheckVersion).
void PhoneCheckVersionAnswer(char *text, uint32_t fromIp, uint16_t fromPort);

// The link process "ExpMPro" and its handler (global lock held).
void ExpMPro(BYTE *, BYTE *, BYTE *);
// true when an announcement is due after the lock is released
bool ExpMHandler(WORD16 event, const BYTE *data, WORD16 len);

// Stores the text as the first off-hook auto-dial command (P4210) and saves
// the configuration; -1 when the setter refuses it (nothing saved).
int SetOffhookAutoDial(const char *text);

// Tests: every link global back to its start value.
void ExpLinkResetForTest();
void ExpPhoneResetForTest();
