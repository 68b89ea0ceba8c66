/*
 * Keeps a fixed table of UDP sockets for other tasks and moves their datagrams both ways.
 * Registration takes a free row, opens and binds its socket and adds it to the select set; one
 * receive thread waits on that set, reads each ready row and either calls the hook for the row's
 * event or sends the datagram as a message to the row's task. Sends name a row, and a source that
 * differs from the row's makes it re-bind. WyxUdpInit must come first, since it creates the lock
 * that guards the rows; InitUDPSocket expects its caller to hold that lock.
 */
#include "RTOS/midware/wyxudp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Global/build_profile.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_selftest.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_sem.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/net_map.h"

// Row 0 is not handed out, so that a position of 0 can mean failure.
WyxUdpRegStruc WYX_UDP_Table[WYX_UDP_TABLE_SIZE];
// Row position of an account's SIP socket, -1 for none; Pos2Aid is the way back, where 0 also
// stands at positions without an account.
int Aid2Pos[8];
int Pos2Aid[WYX_UDP_TABLE_SIZE];
int IniAccountSipUdpFlag[8];
uint8_t WyxUdpStartFlag;
uint8_t WyxUdpTos;
uint32_t gReceErrors;
int ExpCheckPos;
std::atomic<int> ExpKeyPos{0};
std::atomic<int> ExpKeyUdpFlag{0};
// Filled at start (src/RTOS/oss/vos/start/start_wiring.cpp); tests set their own.
WyxUdpHooks gWyxUdpHooks{};
HOOK_TABLE_REPORT(gWyxUdpHooks);

namespace
{

SEM_ID WyxUdpSem;
fd_set R_Fds;
// Only grows: closing the highest socket leaves it as it is, which select allows.
int MaxSocket = -1;
// One buffer for all rows, used outside the lock, so one datagram is handled to its end before the
// next is read, and only one thread may do so.
UdpAppStruc *UdpRecvBufPtr;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_thread_running{false};
// The receive thread sleeps in select until a datagram comes or the set of
// sockets changes; a byte on this pipe tells it the set changed or to stop.
int g_wake[2] = {-1, -1};

void WakeReceiver()
{
    if (g_wake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t w = ::write(g_wake[1], &b, 1); // full: a wake is already waiting
    }
}

// Table lock for one scope. Not recursive: no path takes it twice.
struct TableLock {
    TableLock() { VOS_TakeSem(WyxUdpSem, -1); }
    ~TableLock() { VOS_GiveSem(WyxUdpSem); }
};

bool ValidPos(int pos)
{
    return pos >= 1 && pos < WYX_UDP_TABLE_SIZE;
}
bool UsableIp(uint32_t ip)
{
    return ip != 0 && ip != 0xFFFFFFFFu;
}

uint32_t WanIP()
{
    return gWyxUdpHooks.CfgGetWanIP ? gWyxUdpHooks.CfgGetWanIP() : 0;
}

// Does not close anything, so the socket must be closed before. Socket needs an explicit -1
// because 0 is a valid descriptor.
void FreeRow(WyxUdpRegStruc &r)
{
    r = WyxUdpRegStruc{};
    r.SockType = 1;
    r.Socket = -1;
}

// Caller holds the lock. The descriptor leaves R_Fds before the close, as its number can come back
// for another file at once; the wake makes the receiver drop its copy of the old set.
void CloseRowSocket(WyxUdpRegStruc &r)
{
    if (r.Socket >= 0) {
        FD_CLR(r.Socket, &R_Fds);
        ::close(r.Socket);
        r.Socket = -1;
        WakeReceiver();
    }
}

// Caller holds the lock. Without the wake the receiver would sleep on in select with a copy of the
// set that lacks this socket.
void Watch(int fd)
{
    FD_SET(fd, &R_Fds);
    if (fd > MaxSocket)
        MaxSocket = fd;
    WakeReceiver();
}

// Takes a row for a registration; caller holds the lock. 0 when full.
int TakeRow(const NODE_INFO *n)
{
    for (int pos = 1; pos < WYX_UDP_TABLE_SIZE; ++pos) {
        WyxUdpRegStruc &r = WYX_UDP_Table[pos];
        if (r.use == 1)
            continue;
        // Wiped before it is filled, so that counters and the last sender of an earlier user do
        // not carry over. The row has no socket until InitUDPSocket or WyxUdpSetRowSocket gives it
        // one.
        FreeRow(r);
        r.use = 1;
        r.pno = n->Pno;
        r.SockType = n->bNetLayerID;
        r.NetId = n->NetId;
        r.Event = n->Event;
        r.LocalIP = n->SrcIpAddr;
        r.LocalPort = n->SrcPort;
        return pos;
    }
    zv_printf("Create Udp Socket: pno = %d, port= %d WYX_UDP_Table[] is overflow!\n", n->Pno, n->SrcPort);
    return 0;
}

// Touches no row: it only checks whether a registration may go on. Here 0 means stop and -1 means
// continue, the reverse of CheckSend.
int RegisterRow(const NODE_INFO *n)
{
    zv_printf("Create Udp Socket: SrcIp=0x%8x SrcPort=%d Pno=%d Event=%d NetId=0x%x...\n", n->SrcIpAddr,
              n->SrcPort, n->Pno, n->Event, n->NetId);
    if (WyxUdpStartFlag != 1) {
        zv_printf("Create Udp Socket: Fail(WyxUdpStartFlag != 1)!\n");
        return 0;
    }
    if (n->bNetLayerID != 1) {
        zv_printf("Create Udp Socket: SockType invalid!\n");
        return 0;
    }
    return -1; // go on
}

const char *ErrorText(int e)
{
    switch (e) {
    case EINTR:
        return "Interrupted by system call.\n";
    case ENXIO:
        return "No such device or address.\n";
    case EBADF:
        return "Invalid socket descriptor.\n";
    case EAGAIN:
        return "The socket would be block.\n";
    case ENOMEM:
        return "No more core.\n";
    case EACCES:
        return "permission denied.\n";
    case EINVAL:
        return "Invalid argument.\n";
    case ENFILE:
        return "File table overflow.\n";
    case EPIPE:
        return "Broken pipe.\n";
    case EDEADLK:
        return "Resource deadlock avoid.\n";
    case ENOSTR:
        return "STREAMS device required.\n";
    case ETIME:
        return "streams timeout occurred.\n";
    case ENOSR:
        return "Insufficient memory.\n";
    case EPROTO:
        return "Gerneric STREAMS error.\n";
    case EBADMSG:
        return "Invalid STREAMS message.\n";
    case ENOTSOCK:
        return "Socket operation on non-socket.\n";
    case EDESTADDRREQ:
        return "Destination address required.\n";
    case EMSGSIZE:
        return "Error Message size.\n";
    case EPROTOTYPE:
        return "Protocal wrong type for socket.\n";
    case ENOPROTOOPT:
        return "The option is unknown for Protocol not available. \n";
    case EOPNOTSUPP:
        return "Operation not supported.\n";
    case EADDRINUSE:
        return "The Address already in used.\n";
    case EADDRNOTAVAIL:
        return "Can't assign requested address.\n";
    case ENETDOWN:
        return "Network is down.\n";
    case ENETUNREACH:
        return "Network is unreachable.\n";
    case ENETRESET:
        return "Network dropped connection on reset.\n";
    case ECONNABORTED:
        return "Software caused connection abort.\n";
    case ECONNRESET:
        return "Connection reset by peer.\n";
    case ENOBUFS:
        return "Socket operational errors -No buffer space available.\n";
    case EISCONN:
        return "Socket is already connected.\n";
    case ENOTCONN:
        return "Socket is not connected.\n";
    case ESHUTDOWN:
        return "Can't send after a socket shutdown.\n";
    case ETOOMANYREFS:
        return "Too many referces: can't splice.\n";
    case ETIMEDOUT:
        return "Connection timed out.\n";
    case ECONNREFUSED:
        return "Connection refused.\n";
    case EHOSTDOWN:
        return "Host is down.\n";
    case EHOSTUNREACH:
        return "Host is unreachable or no route to Host.\n";
    default:
        return "unknown\n";
    }
}

// The socket and its options; -1 after the failure's messages.
int OpenBound(int pos, WyxUdpRegStruc &r)
{
    int s = host::net_udp_socket();
    if (s < 0) {
        // Called first, since it reads errno and a log call or a hook could change it.
        int e = SocketError(pos);
        zv_printf("Init UDPSocket: init socket fail (pos=%d)!\n", pos);
        if (gWyxUdpHooks.ExpSocketErrorCheck)
            gWyxUdpHooks.ExpSocketErrorCheck(r.LocalPort, e);
        return -1;
    }
    int one = 1;
    bool ok = true;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        SocketError(pos);
        zv_printf("Init UDPSocket: init setsocketopt SO_REUSEADDR fail (pos=%d)!\n", pos);
        ok = false;
    }
    if (ok && host::net_bind(s, r.LocalIP, r.LocalPort) != 0) {
        int e = SocketError(pos);
        zv_printf("Init UDPSocket: bind socket fail, pos[%d]locip[%x]port[%d]!\n", pos, r.LocalIP,
                  r.LocalPort);
        // The link's "address not available" recovery needs the bind error too.
        if (gWyxUdpHooks.ExpSocketErrorCheck)
            gWyxUdpHooks.ExpSocketErrorCheck(r.LocalPort, e);
        ok = false;
    }
    if (ok && ioctl(s, FIONBIO, &one) != 0) {
        SocketError(pos);
        zv_printf("Init UDPSocket: ioctl FIONBIO fail (pos=%d)!\n", pos);
        ok = false;
    }
    unsigned char tos = gWyxUdpHooks.CfgGetIPQoS ? gWyxUdpHooks.CfgGetIPQoS() : 0;
    if (ok && setsockopt(s, IPPROTO_IP, IP_TOS, &tos, 1) != 0) {
        int t = tos;
        if (setsockopt(s, IPPROTO_IP, IP_TOS, &t, sizeof t) != 0) {
            SocketError(pos);
            zv_printf("Init UDPSocket: setsockopt IP_TOS[0x%x] fail (pos=%d)!\n", tos, pos);
            ok = false;
        }
    }
    // No row holds the descriptor yet, so it would leak if it were not closed here.
    if (!ok) {
        ::close(s);
        return -1;
    }
    return s;
}

// Sends on the row with the lock held, so that no close or re-open can hand
// the descriptor to another socket or file between the read and the send.
int SendLocked(int pos, const void *data, unsigned length, uint32_t dstIp, uint16_t dstPort)
{
    WyxUdpRegStruc &r = WYX_UDP_Table[pos];
    if (!UsableIp(r.LocalIP)) {
        zv_printf("Udp Send: Pos = %d, No IP\n", pos);
        return -1;
    }
    if (r.Socket < 0) {
        zv_printf("Udp Send: Pos = %d, socket INVALID, maybe not created!!!!!!\n", pos);
        return -1;
    }
    ssize_t n = host::net_sendto(r.Socket, data, length, MSG_NOSIGNAL, dstIp, dstPort);
    if (n == static_cast<ssize_t>(length)) {
        ++r.sendPktSucc;
        return 0;
    }
    ++r.sendPktFail;
    SocketError(pos);
    zv_printf("Udp Send: sendfail,pos[%d] dstip[0x%x] dstport[%d] len[%d]!!!\n", pos, dstIp, dstPort,
              static_cast<int>(length));
    return -1;
}

// Common checks; -1 when the send cannot go on.
int CheckSend(const void *data, unsigned length, int pos)
{
    // Tested before the lock is taken: before WyxUdpInit there is no lock to take.
    if (WyxUdpStartFlag != 1) {
        zv_printf("Udp Send: Fail (WyxUdpStartFlag != 1) !!!\n");
        return -1;
    }
    // The whole length counts: 65,536 bytes is not a 0-byte datagram.
    if (!ValidPos(pos) || length > UDP_RECV_BUF_SIZE || data == nullptr)
        return -1;
    return 0;
}

// Sends when the caller's source is the row's, else re-binds the row to it
// (that datagram is lost; the next one leaves from the new socket).
int SendFromSource(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
                   unsigned length, int pos, const char *fmt, int aid)
{
    if (CheckSend(data, length, pos) != 0)
        return -1;
    TableLock lock;
    WyxUdpRegStruc &r = WYX_UDP_Table[pos];
    if (r.LocalIP == srcIp && r.LocalPort == srcPort)
        return SendLocked(pos, data, length, dstIp, dstPort);
    // The format has to fit the aid: one with a leading %d for 0 and above, one without it for -1.
    if (aid >= 0)
        zv_printf(fmt, aid, srcIp, srcPort);
    else
        zv_printf(fmt, srcIp, srcPort);
    // Stored before the call, because InitUDPSocket binds to what the row holds. The result is -1
    // even when that works, as nothing was sent.
    r.LocalIP = srcIp;
    r.LocalPort = srcPort;
    InitUDPSocket(pos);
    return -1;
}

int WyxUdpProcess()
{
    OSS_SetThreadName("UdpPro");
    zv_printf("WyxUdpPro start...\n");
    zv_printf("WyxUdpPro work...\n");
    while (!g_stop.load(std::memory_order_relaxed)) {
        fd_set rd;
        int maxfd;
        {
            TableLock lock;
            // select overwrites the set it is given, so it gets a copy; the lock is released
            // before the wait so that sends and registrations can go on.
            rd = R_Fds;
            maxfd = MaxSocket;
        }
        timeval tv{0, 9999};
        timeval *wait = &tv;
        if (g_wake[0] >= 0) {
            FD_SET(g_wake[0], &rd);
            if (g_wake[0] > maxfd)
                maxfd = g_wake[0];
            wait = nullptr;
        }
        int n = ::select(maxfd + 1, &rd, nullptr, nullptr, wait);
        if (n <= 0)
            continue;
        if (g_wake[0] >= 0 && FD_ISSET(g_wake[0], &rd)) {
            // Emptied completely, several wakes at once; a byte left behind would make the next
            // select return immediately. The read end does not block, so the loop ends when the
            // pipe is empty.
            char b[64];
            while (::read(g_wake[0], b, sizeof b) > 0) {
            }
        }
        // One datagram per ready row and round, so a busy socket does not hold up the others;
        // select reports the rest again.
        for (int pos = 1; pos < WYX_UDP_TABLE_SIZE; ++pos) {
            int s;
            {
                // The row is looked up again, since it may have been closed or re-opened during
                // the select. A match by number alone does no harm: the read in UdpRecvDataHandle
                // does not block.
                TableLock lock;
                s = WYX_UDP_Table[pos].use == 1 ? WYX_UDP_Table[pos].Socket : -1;
            }
            if (s >= 0 && FD_ISSET(s, &rd))
                UdpRecvDataHandle(pos);
        }
    }
    // The last step, as WyxUdpResetForTest frees the buffer and the lock once it sees this.
    g_thread_running = false;
    return 0;
}

} // namespace

// Gives a socket opened elsewhere to a row taken by GetValideUdpPos. The caller vouches for pos
// and for the row holding no socket yet; the receiver reads the row only while its use is 1.
void WyxUdpSetRowSocket(int pos, int s)
{
    TableLock lock;
    WYX_UDP_Table[pos].Socket = s;
    Watch(s);
}

int SocketError(int pos)
{
    int e = errno;
    char line[256];
    std::snprintf(line, sizeof line, "SocketError[err %d][pos %d]:%s", e, pos, ErrorText(e));
    zv_printf("%s", line);
    return e;
}

int WyxUdpInit()
{
    FD_ZERO(&R_Fds);
    WyxUdpSem = VOS_CreateMSem(0);
    if (WyxUdpSem == nullptr) {
        zv_printf("WyxUdpInit :semMCreate error!!!\n");
        taskSuspend(0);
        return -1;
    }
    for (auto &r : WYX_UDP_Table)
        FreeRow(r);
    for (int &p : Aid2Pos)
        p = -1;
    UdpRecvBufPtr = static_cast<UdpAppStruc *>(GetMCB(sizeof(UdpAppStruc)));
    g_stop = false;
    // Without the pipe the thread looks at the set every 10 ms, as it must then.
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        g_wake[0] = g_wake[1] = -1;
    // Running from before the spawn: a reset waits for this thread even
    // when it has not started yet.
    g_thread_running = UdpRecvBufPtr != nullptr;
    int tid = UdpRecvBufPtr ? taskSpawn("tWyxUdp", 20, 0, 20000, WyxUdpProcess) : -1;
    if (tid <= 0)
        g_thread_running = false;
    zv_printf(tid > 0 ? "WyxUdpInit: Start WyxUdpPro OK!!!\n" : "WyxUdpInit: Start WyxUdpPro Fail!!!\n");
    // Set last, when the lock and the rows are ready. Sending needs no receive thread, so a failed
    // spawn does not keep it at 0.
    WyxUdpStartFlag = 1;
    return 0;
}

// event and pno are cut to 16 bits. netId has 8 bits and so cannot carry the marks
// CommProIpChangeProc looks for: after an address change such a row, unless it holds a group
// address, takes the WAN address and keeps its port.
int WyxUdpRegister(uint32_t srcIp, uint16_t srcPort, uint32_t event, uint32_t pno, uint8_t netLayer,
                   uint8_t netId)
{
    NODE_INFO n{};
    n.SrcIpAddr = srcIp;
    n.SrcPort = srcPort;
    n.Event = static_cast<uint16_t>(event);
    n.Pno = static_cast<uint16_t>(pno);
    n.bNetLayerID = netLayer;
    n.NetId = netId;
    return CreateUdpSocket(&n);
}

int CreateUdpSocket(const NODE_INFO *node)
{
    if (node == nullptr || RegisterRow(node) == 0)
        return 0;
    TableLock lock;
    int pos = TakeRow(node);
    if (pos == 0)
        return 0;
    if (InitUDPSocket(pos) == 0) {
        zv_printf("Create Udp Socket: CurPos=%d Port=%d Create UDP Socket OK!\n", pos, node->SrcPort);
        return pos;
    }
    zv_printf("Create Udp Socket: Init UDP Socket Fail, pos = %d, port = %d!\n", pos, node->SrcPort);
    FreeRow(WYX_UDP_Table[pos]);
    return 0;
}

// Takes a row but opens nothing; the row stays in use with Socket -1 until WyxUdpSetRowSocket
// fills it. 0 means no row.
int GetValideUdpPos(const NODE_INFO *node)
{
    if (node == nullptr || RegisterRow(node) == 0)
        return 0;
    TableLock lock;
    return TakeRow(node);
}

// Opens a row's socket, or re-opens it after a change of address or port or a read error. The lock
// is not taken here, because the callers hold it and it is not recursive. A failure leaves the row
// in use with Socket -1, and sends on it return -1 until it opens again.
int InitUDPSocket(int pos)
{
    if (!ValidPos(pos)) {
        zv_printf("Init UDPSocket: pos = %d invalid!!!\n", pos);
        return -1;
    }
    WyxUdpRegStruc &r = WYX_UDP_Table[pos];
    if (r.use != 1) {
        zv_printf("Init UDPSocket: WYX_UDP_Table at pos = %d not used !!!\n", pos);
        return -1;
    }
    if (r.SockType != 1) {
        zv_printf("Init UDPSocket: Only support UDP SocketType, Fatal Error(pos=%d)!!!\n", pos);
        return -1;
    }
    if (r.Socket >= 0) {
        zv_printf("Init UDPSocket: close the socket %d from pos %d !\n", r.Socket, pos);
        CloseRowSocket(r);
    }
    if (r.LocalPort == 0) {
        zv_printf("Init UDPSocket: pos %d, fail LocalPort = 0 Error !\n", pos);
        return -1;
    }
    if (!UsableIp(r.LocalIP)) {
        uint32_t wan = WanIP();
        if (!UsableIp(wan))
            return -1;
        // Written back to the row, because SendFromSource compares the caller's source with it.
        r.LocalIP = wan;
    }
    int s = OpenBound(pos, r);
    if (s < 0)
        return -1;
    r.Socket = s;
    Watch(s);
    return 0;
}

int CloseUdpSocket(int pos)
{
    if (WyxUdpStartFlag != 1) {
        zv_printf("Close Udp Socket: Fail (WyxUdpStartFlag != 1) !!!\n");
        return 0;
    }
    if (!ValidPos(pos)) {
        zv_printf("Close Udp Socket: pos =%d invalid!\n", pos);
        return -1;
    }
    TableLock lock;
    WyxUdpRegStruc &r = WYX_UDP_Table[pos];
    zv_printf("Close Udp Socket: SrcIpAddr=0x%x SrcPort=%d Pno=%d Event=%d NetId=%d ......\n", r.LocalIP,
              r.LocalPort, r.pno, r.Event, r.NetId);
    if (r.use != 1) {
        zv_printf("Close Udp Socket: Invalid, WYX_UDP_Table[%d].use = 0 !\n", pos);
        return -1;
    }
    if (r.Socket < 0)
        zv_printf("Close Udp Socket: pos=%d but this Socket already invalid!\n", pos);
    // Close before free: FreeRow wipes the descriptor. Aid2Pos is not touched, so whoever closes
    // an account's row has to clear its entry, as IniSipUdpPcb does.
    CloseRowSocket(r);
    FreeRow(r);
    zv_printf("Create Udp Socket: CurPos: %d Close UDP Socket OK!!!!!!\n", pos);
    return 0;
}

int ClearAllUdpSocket()
{
    if (WyxUdpStartFlag != 1)
        return -1;
    TableLock lock;
    for (int pos = 1; pos < WYX_UDP_TABLE_SIZE; ++pos) {
        CloseRowSocket(WYX_UDP_Table[pos]);
        FreeRow(WYX_UDP_Table[pos]);
    }
    FD_ZERO(&R_Fds);
    return 0;
}

// Re-binds open rows to the new address. Group addresses are told by their top four bits:
// 0xEF010203 masks to 0xE0000000 and is passed over, 0xC0A80105 masks to 0xC0000000 and goes on.
// NetId then decides where the address and port come from.
void CommProIpChangeProc()
{
    if (WyxUdpStartFlag != 1)
        return;
    TableLock lock;
    for (int pos = 1; pos < WYX_UDP_TABLE_SIZE; ++pos) {
        WyxUdpRegStruc &r = WYX_UDP_Table[pos];
        if (r.use != 1 || r.Socket < 0)
            continue;
        // A group's receive socket (the expansion link's check group) does
        // not depend on the address, and re-opening it would drop its join.
        if ((r.LocalIP & 0xF0000000u) == 0xE0000000u)
            continue;
        // The mark IniAccountSipUdp sets: 0x80000003 is account 3. Without the address hook
        // LocalIP becomes 0, and InitUDPSocket falls back to the WAN address.
        if (r.NetId & 0x80000000u) {
            int aid = static_cast<int>(r.NetId & 0xF);
            r.LocalIP = gWyxUdpHooks.GetAccountWanIP ? gWyxUdpHooks.GetAccountWanIP(aid) : 0;
            r.LocalPort =
                gWyxUdpHooks.AccountLocalSipPort ? gWyxUdpHooks.AccountLocalSipPort(aid) : r.LocalPort;
        } else {
            r.LocalIP = WanIP();
            // Holds an index plus one, with 0 for rows whose port stays. A NetId of 0x00020005
            // gives 2, so the base comes from index 1; with a base of 10000 the port is 2 * 5 +
            // 10000 = 10010.
            unsigned chnBits = (r.NetId >> 16) & 0x7FFF;
            if (chnBits != 0 && gWyxUdpHooks.CfgGetMSBasePort)
                r.LocalPort =
                    static_cast<uint16_t>(2 * (r.NetId & 0x1FF) + gWyxUdpHooks.CfgGetMSBasePort(chnBits - 1));
        }
        if (InitUDPSocket(pos) == 0)
            zv_printf("IpChangeProc: POS %d ReInit UDPSocket OK !!!\n", pos);
        else
            zv_printf("IpChangeProc: POS %d ReInit UDPSocket fail !!!\n", pos);
    }
}

void RTOSUdpSetTos(uint8_t tos)
{
    if (WyxUdpStartFlag != 1) {
        zv_printf("RTOSUdpSetTos: Invalid (WyxUdpStartFlag != 1) !!!\n");
        return;
    }
    if (tos == WyxUdpTos)
        return;
    TableLock lock;
    WyxUdpTos = tos;
    for (int pos = 1; pos < WYX_UDP_TABLE_SIZE; ++pos) {
        WyxUdpRegStruc &r = WYX_UDP_Table[pos];
        if (r.use != 1)
            continue;
        int t = tos;
        bool ok = r.Socket >= 0 && setsockopt(r.Socket, IPPROTO_IP, IP_TOS, &t, sizeof t) == 0;
        zv_printf(ok ? "RTOSUdpSetTos: [POS %d] Sock %d TOS %d OK !\n"
                     : "RTOSUdpSetTos: [POS %d] Sock %d TOS %d FAIL !\n",
                  pos, r.Socket, tos);
    }
}

// Prints to fd and also reads the key from it, so fd has to work both ways.
void udpshow(int fd)
{
    int shown = 0;
    for (int pos = 1; pos < WYX_UDP_TABLE_SIZE; ++pos) {
        const WyxUdpRegStruc &r = WYX_UDP_Table[pos];
        if (r.use != 1)
            continue;
        dprintf(fd, "pos %d sock %d pno %d event %d ip 0x%x port %d in %u/%u out %u/%u\n", pos, r.Socket,
                r.pno, r.Event, r.LocalIP, r.LocalPort, r.recvPktSucc, r.recvPktFail, r.sendPktSucc,
                r.sendPktFail);
        // Counts printed rows, not positions: a pause after row 50, 100 and so on. A failed read
        // continues the list.
        if (++shown % 50 == 0) {
            dprintf(fd, "Type <Q> + <CR> to quit or Type <CR> to continue...> ");
            char c = 0;
            if (::read(fd, &c, 1) == 1 && (c == 'q' || c == 'Q'))
                return;
        }
    }
}

// Reads one datagram of a row and passes it on. The lock covers only the read and the counters, so
// a hook may itself send or register without blocking on it.
int UdpRecvDataHandle(int pos)
{
    if (!ValidPos(pos) || UdpRecvBufPtr == nullptr)
        return -1;
    UdpAppStruc *u = UdpRecvBufPtr;
    std::memset(u, 0, sizeof *u);
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    ssize_t n;
    // The row as it was at the read; after the lock is released the table entry may be closed or
    // reused.
    WyxUdpRegStruc row;
    {
        // The read runs under the lock (it never blocks), so a close and
        // re-open of the row cannot hand it another socket's datagram, and
        // the row read with it is the one the datagram came to.
        TableLock lock;
        WyxUdpRegStruc &r = WYX_UDP_Table[pos];
        if (r.use != 1 || r.Socket < 0)
            return -1;
        // A longer datagram is cut to the buffer; Buffer[n] stays 0 for the
        // text handlers.
        n = host::net_recvfrom(r.Socket, u->Buffer, UDP_RECV_BUF_SIZE, MSG_DONTWAIT, &fromIp, &fromPort);
        if (n == 0)
            return -1;
        if (n < 0) {
            // Normal here: the socket may have been re-opened or read since select reported it.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return -1;
            ++gReceErrors;
            SocketError(pos);
            zv_printf("UdpRecvData: recvfrom ERROR (pos=%d), so reinit it!\n", pos);
            if (InitUDPSocket(pos) != 0)
                zv_printf("UdpRecvData: recvfrom ERROR, ReInit pos[%d] fail!\n", pos);
            return -1;
        }
        r.FromIP = fromIp;
        r.FromPort = fromPort;
        row = r;
    }
    u->Buffer[n] = '\0';
    const WyxUdpHooks &h = gWyxUdpHooks;
    // The four cases below go straight to a hook and return 0 even when it is null; the success
    // and fail counters belong to the message path only.
    switch (row.Event) {
    case UDP_EVENT_RTP:
        if (h.MSRecUdpCallBack) {
            taskLock();
            h.MSRecUdpCallBack(u->Buffer, static_cast<int>(n), row.LocalIP, row.LocalPort, fromIp, fromPort);
            taskUnlock();
        }
        return 0;
    case UDP_EVENT_SNMP:
        if (h.snmp_recv)
            h.snmp_recv(u->Buffer, static_cast<int>(n), fromIp, fromPort);
        return 0;
    case UDP_EVENT_EXP_LINK: {
        // The event serves both ends of the link: the module takes what the phone sent, the phone
        // what the module sent.
        auto fn = DeviceType == DEVICE_TYPE_EXPANSION_MODULE ? h.ExpMRecvPhone : h.PhoneRecvExpM;
        if (fn)
            fn(u->Buffer, fromIp, fromPort);
        return 0;
    }
    case UDP_EVENT_EXP_CHECK:
        if (h.ExpAckCheck)
            h.ExpAckCheck(u->Buffer, fromIp, fromPort);
        return 0;
    default:
        break;
    }
    u->head.pos = pos;
    u->head.aid = Pos2Aid[pos];
    u->head.FromIpAddr = fromIp;
    u->head.FromPort = fromPort;
    u->head.LocalIpAddr = row.LocalIP;
    u->head.LocalPort = row.LocalPort;
    u->head.MsgLen = static_cast<uint16_t>(n);
    // A SIP datagram of 35 bytes or fewer is dropped without a message or a count; 36 bytes pass.
    if (row.Event == ReceiveSIPMsgEvent && n < 36)
        return 0;
    WORD32 rc = TPMsg(row.Event, u, static_cast<WORD16>(sizeof(UdpAppInfoStruc) + n), PID{0, row.pno});
    TableLock lock;
    if (rc == 0) {
        ++WYX_UDP_Table[pos].recvPktSucc;
        return 0;
    }
    ++WYX_UDP_Table[pos].recvPktFail;
    zv_printf("TPMsg to pno %d fail!!!\n", row.pno);
    return -1;
}

int WyxUdpSend(const void *data, unsigned length, uint32_t dstIp, uint16_t dstPort, int pos)
{
    if (CheckSend(data, length, pos) != 0)
        return -1;
    TableLock lock;
    return SendLocked(pos, data, length, dstIp, dstPort);
}

int UdpFastSend(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
                unsigned length, int pos)
{
    if (pos == -1)
        return -1;
    return SendFromSource(srcIp, srcPort, dstIp, dstPort, data, length, pos,
                          "Udp Send: SrcIP %x, SrcPort %d, need Re_InitUDPSocket\n", -1);
}

int SipUdpSend(int aid, uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
               unsigned length)
{
    if (aid < 0 || aid > 7) {
        zv_printf("SipUdpSend: aid %d illegal\n", aid);
        return -1;
    }
    int pos = Aid2Pos[aid];
    if (!ValidPos(pos))
        return -1;
    return SendFromSource(srcIp, srcPort, dstIp, dstPort, data, length, pos,
                          "SipUdpSend: aid %d SrcIP %x SrcPort %d miss-match, need Re_InitUDPSocket\n", aid);
}

int RtpFastSend(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
                unsigned length, unsigned Chn, int pos)
{
    // Channel tables hold 4 or 8 entries; a larger index names no channel.
    if (static_cast<uint16_t>(Chn) >= 8 || pos == -1 || dstIp == 0 || dstPort == 0)
        return -1;
    return SendFromSource(srcIp, srcPort, dstIp, dstPort, data, length, pos,
                          "RTP Send: SrcIP %x, SrcPort %d miss-match, need Re_InitUDPSocket\n", -1);
}

int IniAccountSipUdp(int aid)
{
    // Nothing to do counts as success: an aid out of range or one already set up gives 0, and -1
    // is left for a failed creation.
    if (aid < 0 || aid >= AidNums || aid >= 8 || IniAccountSipUdpFlag[aid] == 1)
        return 0;
    NODE_INFO n{};
    n.SrcIpAddr = gWyxUdpHooks.GetAccountWanIP ? gWyxUdpHooks.GetAccountWanIP(aid) : 0;
    n.SrcPort = gWyxUdpHooks.AccountLocalSipPort ? gWyxUdpHooks.AccountLocalSipPort(aid) : 0;
    n.Event = ReceiveSIPMsgEvent;
    // Received SIP messages go to the task that runs this call, so it has to be the one that
    // handles them.
    n.Pno = static_cast<uint16_t>(OSS_GetCurPNO());
    n.bNetLayerID = 1;
    n.NetId = 0x80000000u | static_cast<uint32_t>(aid);
    int pos = CreateUdpSocket(&n);
    if (pos == 0) {
        zv_printf("IniSipUdp: aid %d Create UdpSocket Fail!!!\n", aid);
        return -1; // not marked: the next pass tries again
    }
    IniAccountSipUdpFlag[aid] = 1;
    Aid2Pos[aid] = pos;
    Pos2Aid[pos] = aid;
    return 0;
}

int IniSipUdpPcb()
{
    static bool ranBefore = false;
    // The maps are the only record of the old rows here, so the closing comes before they are
    // reset.
    if (ranBefore)
        for (int aid = 0; aid < 8; ++aid)
            if (ValidPos(Aid2Pos[aid]))
                CloseUdpSocket(Aid2Pos[aid]);
    ranBefore = true;
    for (int aid = 0; aid < 8; ++aid) {
        Aid2Pos[aid] = -1;
        IniAccountSipUdpFlag[aid] = 0;
    }
    for (int &a : Pos2Aid)
        a = 0;
    for (int aid = 0; aid < AidNums && aid < 8; ++aid)
        IniAccountSipUdp(aid);
    return 0;
}

WyxUdpRegStruc WyxUdpRowCopy(int pos)
{
    // Without the semaphore, before WyxUdpInit or after a reset, the answer is an empty row
    // instead of a wait on null.
    if (!ValidPos(pos) || WyxUdpSem == nullptr)
        return WyxUdpRegStruc{};
    TableLock lock;
    return WYX_UDP_Table[pos];
}

// The order matters: the thread is stopped and waited for first, since it uses the buffer and the
// lock; the sockets are closed while WyxUdpStartFlag is still 1, which ClearAllUdpSocket tests,
// and the lock goes after them.
void WyxUdpResetForTest()
{
    if (WyxUdpStartFlag == 1) {
        g_stop = true;
        WakeReceiver();
        while (g_thread_running.load())
            usleep(1000);
        ClearAllUdpSocket();
    }
    WyxUdpStartFlag = 0;
    WyxUdpTos = 0;
    gReceErrors = 0;
    for (int &f : IniAccountSipUdpFlag)
        f = 0;
    for (int &a : Pos2Aid)
        a = 0;
    if (UdpRecvBufPtr) {
        RetMCB(UdpRecvBufPtr);
        UdpRecvBufPtr = nullptr;
    }
    if (WyxUdpSem) {
        VOS_DeleteSem(WyxUdpSem);
        WyxUdpSem = nullptr;
    }
    // Closed after the sockets, because closing a row writes to the pipe; -1 makes the next
    // WyxUdpInit open a new one.
    for (int &fd : g_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
