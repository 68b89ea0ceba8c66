// UDP socket service: every long-lived UDP socket of the program (SIP
// accounts, RTP terminations, the expansion link and check sockets, SNMP) in
// one table, received on by one thread ("tWyxUdp") that hands each datagram
// to a callback or to the owner process as a message. Addresses and ports of
// this interface are in host byte order.
#pragma once

#include <atomic>
#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

inline constexpr int WYX_UDP_TABLE_SIZE = 60;
inline constexpr int UDP_RECV_BUF_SIZE = 16384;

enum : uint16_t {
    UDP_EVENT_RTP = 32,
    UDP_EVENT_SNMP = 34,
    UDP_EVENT_EXP_LINK = 35,
    UDP_EVENT_EXP_CHECK = 36,
    ReceiveSIPMsgEvent = 4111,
};

struct WyxUdpRegStruc {
    uint8_t use;
    uint16_t pno;
    char ProcName[16];
    uint16_t Event;
    uint8_t SockType;
    int32_t Socket;
    uint32_t NetId;
    uint16_t LocalPort;
    uint32_t LocalIP;
    uint16_t FromPort;
    uint32_t FromIP;
    uint32_t recvPktSucc;
    uint32_t recvPktFail;
    uint32_t sendPktSucc;
    uint32_t sendPktFail;
};

struct NODE_INFO {
    uint32_t SrcIpAddr;  // 0 or 0xFFFFFFFF: the device's WAN address
    uint32_t DestIpAddr; // not read
    uint16_t SrcPort;
    uint16_t DestPort; // not read
    uint16_t Event;
    uint16_t Pno;        // 0xFFFF for callback sockets
    uint8_t bNetLayerID; // 1 = UDP
    uint8_t bNoFragID;
    uint8_t bMgcIpFilter;
    uint32_t NetId;
};

struct UdpAppInfoStruc {
    int32_t pos;
    int32_t aid;
    uint32_t FromIpAddr;
    uint32_t LocalIpAddr;
    uint16_t FromPort;
    uint16_t LocalPort;
    uint16_t MsgLen;
    uint16_t Reserve;
};
static_assert(sizeof(UdpAppInfoStruc) == 24);

// One byte beyond the data so that text handlers always find a terminator.
struct UdpAppStruc {
    UdpAppInfoStruc head;
    char Buffer[UDP_RECV_BUF_SIZE + 1];
};

extern WyxUdpRegStruc WYX_UDP_Table[WYX_UDP_TABLE_SIZE];
extern int Aid2Pos[8];
extern int Pos2Aid[WYX_UDP_TABLE_SIZE];
extern int IniAccountSipUdpFlag[8];
extern uint8_t WyxUdpStartFlag;
extern uint8_t WyxUdpTos;
extern uint32_t gReceErrors;
extern int ExpCheckPos;
extern std::atomic<int> ExpKeyPos; // read by the link process while the receive side sets it
extern std::atomic<int> ExpKeyUdpFlag;

int WyxUdpInit();
int CreateUdpSocket(const NODE_INFO *node);
// The kernel's self-test socket: CreateUdpSocket of a row made of the fields
// (the kernel's registration slot); its row, 0 on failure.
int WyxUdpRegister(uint32_t srcIp, uint16_t srcPort, uint32_t event, uint32_t pno, uint8_t netLayer,
                   uint8_t netId);
int GetValideUdpPos(const NODE_INFO *node);
int InitUDPSocket(int pos); // caller holds the table lock
int CloseUdpSocket(int pos);
int ClearAllUdpSocket();
void CommProIpChangeProc();
void RTOSUdpSetTos(uint8_t tos);
int SocketError(int pos);
void udpshow(int fd);
int UdpRecvDataHandle(int pos);

int WyxUdpSend(const void *data, unsigned length, uint32_t dstIp, uint16_t dstPort, int pos);
int UdpFastSend(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
                unsigned length, int pos);
int SipUdpSend(int aid, uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
               unsigned length);
int RtpFastSend(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
                unsigned length, unsigned Chn, int pos);

// The SIP socket of an account, registered once; 0, or -1 when it failed.
int IniAccountSipUdp(int aid);
int IniSipUdpPcb();

// Expansion-module link.
int InitCheckExpUdp();
int ExpUdpSocketSend(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
                     unsigned length);
// Sends the discovery announce. It sleeps up to CloseDownlinkDelay seconds
// plus 300 ms: callers must not hold the global lock (the 10 ms scan, the
// timers and RTP receive would stop for that long).
int send_exp_mcast();
int ExpSocketRestart();
// Puts a socket the link opened into its row of the table and watches it.
void WyxUdpSetRowSocket(int pos, int s);

// What the service calls of other subsystems; each owner fills its entries
// at start, tests set their own. Null entries are skipped.
// clang-format off
#define WYX_UDP_HOOKS_SLOTS(X) \
    /* media receive (called with the global lock held) */ \
    X(MSRecUdpCallBack, void(char *data, int len, uint32_t localIp, uint16_t localPort, uint32_t fromIp, uint16_t fromPort)) \
    X(snmp_recv, void(char *data, int len, uint32_t fromIp, uint16_t fromPort)) \
    X(ExpMRecvPhone, void(char *text, uint32_t fromIp, uint16_t fromPort)) \
    X(PhoneRecvExpM, void(char *text, uint32_t fromIp, uint16_t fromPort)) \
    X(ExpAckCheck, void(char *text, uint32_t fromIp, uint16_t fromPort)) \
    X(ExpSocketErrorCheck, void(uint16_t port, int err)) \
    X(InitExpTransUdp, int()) \
    X(SetExpansionDownLink, void(int on)) \
    /* the module's link record and announce state (subsystem 4) */ \
    X(ExpRebootPending, int()) /* reboot_flag of the module screen */ \
    X(ExpDownlinkClosed, void()) /* OpenDownlinkSec = 0 */ \
    X(ExpTakeCloseDownlinkDelay, int()) /* seconds to wait (0 with DownlinkDebug), then cleared */ \
    X(ExpAnnounceSent, void()) /* State = 1 */ \
    /* addresses of the account and network views */ \
    X(CfgGetWanIP, uint32_t()) \
    X(GetAccountWanIP, uint32_t(int aid)) \
    X(AccountLocalSipPort, uint16_t(int aid)) \
    X(CfgGetMSBasePort, uint16_t(unsigned Chn)) \
    X(GetIpAddrOfEth03682ForExp, uint32_t()) \
    X(CfgGetIPQoS, uint8_t()) /* IP TOS byte of every socket */
HOOK_TABLE(WyxUdpHooks, WYX_UDP_HOOKS_SLOTS);
// clang-format on
extern WyxUdpHooks gWyxUdpHooks;

// Tests: closes every socket and returns the service to "not started".
void WyxUdpResetForTest();
// A copy of a row taken under the table lock (the receive thread writes its
// counters).
WyxUdpRegStruc WyxUdpRowCopy(int pos);
