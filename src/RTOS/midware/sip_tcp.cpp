// SIP over TCP links. SemComm guards the link records, output states,
// counters, socket sets and MaxSockFd; GetSipTcpConnectState reads one word.
#include "RTOS/midware/sip_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/proc_if.h"
#include "RTOS/midware/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_sem.h"
#include "host/net_map.h"

// Keeps one outgoing TCP connection per SIP account and carries whole SIP messages over it. A scan
// pass opens or reopens links in state 0 (closed) or 1 (connecting). A select pass finishes
// connects, reads bytes into the link's frame and hands complete messages to the SIP task. A send
// is appended to the link's output buffer and pushed at once; later select passes flush what the
// socket did not take. SockErrorHandle brings a broken link back to state 0, from which a later
// scan reconnects. Helpers that touch links expect the caller to hold SemComm.
SipTransportHooks gSipTransportHooks;
SipTcpAidStruct SipTcpAid[SIP_TCP_LINKS];
sip_tcp_state SipTcpHs[SIP_TCP_LINKS];
// Failed sends in a row; a successful send zeroes the count and the third failure closes the link.
uint16_t SipTcpSendMsgFailCounts[SIP_TCP_LINKS];
uint16_t ScanSipTcpCounts[SIP_TCP_LINKS];
// Scan passes between two checks of a link: 2 when idle or connected, 16 after a first attempt, at
// most 32 while a connect hangs.
uint16_t SACN_SIP_TCP_INTERVAL[SIP_TCP_LINKS];

namespace
{

fd_set ReadFds, WriteFds, ExceptFds;
int MaxSockFd;
// One buffer serves all links, since messages are delivered one at a time under SemComm.
UdpAppStruc *TcpRecvBufPtr;
SipStreamFrame gFrames[SIP_TCP_LINKS]; // each link's stream, framed
SEM_ID SemComm;
int IniSipTcpLibFlag;
std::atomic<int> gState[SIP_TCP_LINKS]; // mirror of SipTcpAid[].state for lock-free readers

// Ties SemComm to a scope, so the early returns in SipTcpSendMsg also give it back. Copying is
// deleted because a second destructor would give it twice.
class Lock
{
  public:
    Lock() { VOS_TakeSem(SemComm, -1); }
    ~Lock() { VOS_GiveSem(SemComm); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// Caps the configured account count at the table size, so loops over links cannot index past the
// arrays.
int served()
{
    return AidNums < SIP_TCP_LINKS ? AidNums : SIP_TCP_LINKS;
}

// State changes after start go through here, so that the record and its lock-free mirror stay
// equal. Relaxed order is enough because readers take nothing else from the mirror.
void set_state(int aid, int s)
{
    SipTcpAid[aid].state = s;
    gState[aid].store(s, std::memory_order_relaxed);
}

// select wants the highest descriptor plus one, so watching descriptor 7 raises MaxSockFd to 8.
// The value only grows here; recompute_max lowers it after a close.
void watch(int fd, fd_set *set)
{
    FD_SET(fd, set);
    if (MaxSockFd < fd + 1)
        MaxSockFd = fd + 1;
}

void unwatch(int fd)
{
    FD_CLR(fd, &ReadFds);
    FD_CLR(fd, &WriteFds);
    FD_CLR(fd, &ExceptFds);
}

void recompute_max()
{
    MaxSockFd = 0;
    // Descriptor 0 counts as no link, because a zeroed record holds 0 and a closed one holds -1.
    for (int i = 0; i < SIP_TCP_LINKS; ++i)
        if (SipTcpAid[i].fd >= 1 && SipTcpAid[i].state != 0 && SipTcpAid[i].fd + 1 > MaxSockFd)
            MaxSockFd = SipTcpAid[i].fd + 1;
}

bool link_ready(int aid)
{
    return SipTcpAid[aid].hs != nullptr && SipTcpAid[aid].fd >= 1 && SipTcpAid[aid].state == 2;
}

bool tcp_account(int aid)
{
    return CfgGetSipTransportType(aid) == 1 && CfgGetAccountValide(aid) == 1;
}

int non_blocking(int fd)
{
    int fl = fcntl(fd, F_GETFL, 0);
    return fl < 0 ? -1 : fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// The options are set in order and the first failure ends the chain. TCP_NODELAY sends short
// messages without waiting to coalesce them, linger lets close wait up to two seconds for unsent
// bytes, and zero timeouts mean none.
int ConfigSocket(int fd)
{
    int on = 1, off = 0;
    linger lg{1, 2};
    timeval none{0, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_DEBUG, &off, sizeof off) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 || non_blocking(fd) < 0) {
        zv_printf("sip tcp: ConfigSocket --  fail to setsockopt!!!\n");
        return -1;
    }
    return 0;
}

// No local port is bound before connecting, so the kernel picks one; it is read back here and
// stored in the account's configuration. If the address cannot be read, the stored port stays as
// it was.
void SipTcpSetLocalSipPort(int aid)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(SipTcpAid[aid].fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        a.sin_family != AF_INET)
        return;
    unsigned port = ntohs(a.sin_port);
    in_addr shown{htonl(host::net_from_wire(ntohl(a.sin_addr.s_addr)))};
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &shown, ip, sizeof ip);
    CfgSetLocalSipPort(aid, port);
    zv_printf("connect to sip tcp server success!!! LocalIP %s, LocalPort %d\n", ip, static_cast<int>(port));
}

// Returns 0 both for a finished connect (state 2) and for one still under way (state 1), and -1 on
// failure. The old descriptor must already be closed, as its number is overwritten here.
int ConnectServer(int aid, const char *addr, unsigned port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        zv_printf("sip_tcp: Error creating socket\n");
        return -1;
    }
    int size = 65536;
    // Must come before the connect, which would otherwise block while SemComm is held and stall
    // senders on all links.
    non_blocking(fd);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0) {
        zv_printf("fail to setsockopt SO_SNDBUF!!!\n");
        close(fd);
        return -1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0) {
        zv_printf("fail to setsockopt SO_RCVBUF!!!\n");
        close(fd);
        return -1;
    }
    in_addr ia{};
    int rc =
        inet_pton(AF_INET, addr, &ia) == 1 ? host::net_connect(fd, ntohl(ia.s_addr), uint16_t(port)) : -1;
    if (rc < 0 && errno == EINPROGRESS) {
        zv_printf("sip_tcp: connecting...\n");
        SipTcpAid[aid].hs = &SipTcpHs[aid];
        SipTcpAid[aid].fd = fd;
        set_state(aid, 1);
        // Writability is how select reports that a pending connect has ended, whether it succeeded
        // or failed.
        watch(fd, &WriteFds);
        return 0;
    }
    if (rc == 0) {
        if (ConfigSocket(fd) < 0) {
            close(fd);
            return -1;
        }
        SipTcpAid[aid].hs = &SipTcpHs[aid];
        SipTcpAid[aid].fd = fd;
        set_state(aid, 2);
        watch(fd, &ReadFds);
        watch(fd, &ExceptFds);
        zv_printf("sip_tcp: connect to server %s\n", addr);
        SipTcpSetLocalSipPort(aid);
        return 0;
    }
    zv_printf("sip_tcp: fail to connect server!!!\n");
    close(fd);
    SipTcpAid[aid].fd = -1;
    set_state(aid, 0);
    return -1;
}

// Finishes a pending connect once select reports the socket. SO_ERROR holds the real outcome,
// since a refused connection also becomes ready.
int ConnectAfter(int aid)
{
    int fd = SipTcpAid[aid].fd;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0 || ConfigSocket(fd) < 0) {
        SockErrorHandle(aid, "fail to connect!!!\n");
        return -1;
    }
    set_state(aid, 2);
    // A connected socket is writable nearly all the time, so leaving it in this set would make
    // select return at once on each pass. Leftover output is flushed by SipTcpScanSend instead.
    FD_CLR(fd, &WriteFds);
    watch(fd, &ReadFds);
    watch(fd, &ExceptFds);
    zv_printf("sip_tcp: ConnectAfter -- connect to server: %s\n", AccountInfo[aid].SSIP);
    SipTcpSetLocalSipPort(aid);
    return 0;
}

// Every whole message held goes up; a stream that cannot be framed resets.
int sip_tcp_recv(int aid)
{
    SipStreamFrame *f = &gFrames[aid];
    const char *msg;
    unsigned len;
    int r;
    while ((r = SipFrameNext(f, &msg, &len)) == SIP_FRAME_MESSAGE) {
        // The message still lies in the frame, so it is delivered before being consumed. The
        // result is ignored: a message the SIP task did not take is dropped and the stream goes
        // on.
        SipStreamDeliver(TcpRecvBufPtr, aid, msg, len, "aid %d: sip tcp TPMsg ReceiveSIPMsgEvent fail\n");
        SipFrameConsume(f, len);
    }
    if (r == SIP_FRAME_INVALID) {
        SockErrorHandle(aid, "received invalid data!!!\n");
        return -1;
    }
    return 0;
}

int RecvSockData(int aid)
{
    char *where;
    unsigned room = SipFrameRoom(&gFrames[aid], &where);
    // No room means the buffer is full without holding a whole message, so more reading could not
    // complete it and the link is reset.
    if (room == 0) {
        SockErrorHandle(aid, "received invalid data!!!\n");
        return -1;
    }
    // One read per event is enough; select reports the socket again while bytes remain.
    ssize_t n = recv(SipTcpAid[aid].fd, where, room, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        SockErrorHandle(aid, "fail to recv from socket!!!\n");
        return -1;
    }
    // Zero bytes from a stream socket means that the peer has closed its side.
    if (n == 0) {
        SockErrorHandle(aid, "recv null data!!!\n");
        return -1;
    }
    SipFrameAdded(&gFrames[aid], static_cast<unsigned>(n));
    return sip_tcp_recv(aid);
}

void SockEventProcess(fd_set *rd, fd_set *wr, fd_set *ex)
{
    for (int aid = 0; aid < served(); ++aid) {
        int fd = SipTcpAid[aid].fd;
        if (fd < 1)
            continue;
        // Exceptions go first, because the handler closes the descriptor and the read and write
        // results no longer apply.
        if (FD_ISSET(fd, ex)) {
            SockErrorHandle(aid, "socket exception happen!!!\n");
            continue;
        }
        if (FD_ISSET(fd, rd)) {
            int r = SipTcpAid[aid].state == 1   ? ConnectAfter(aid)
                    : SipTcpAid[aid].state == 2 ? RecvSockData(aid)
                                                : 0;
            if (r < 0)
                continue;
        }
        // Fetched again because the read step may have changed the link. If it has just completed
        // a connect, the write step finds state 2 and merely flushes the output buffer.
        fd = SipTcpAid[aid].fd;
        if (fd >= 1 && FD_ISSET(fd, wr)) {
            if (SipTcpAid[aid].state == 1)
                ConnectAfter(aid);
            else if (SipTcpAid[aid].state == 2)
                sip_send_data_to_tcp(SipTcpAid[aid].hs, fd);
        }
    }
}

// Retries output left by partial or refused sends, on each select pass and even when select timed
// out.
void SipTcpScanSend()
{
    for (int aid = 0; aid < served(); ++aid)
        if (tcp_account(aid) && link_ready(aid))
            sip_send_data_to_tcp(SipTcpAid[aid].hs, SipTcpAid[aid].fd);
}

// Leaves the state and MaxSockFd alone; callers follow it with set_state or recompute_max as
// needed.
void close_link(int aid)
{
    int fd = SipTcpAid[aid].fd;
    if (fd >= 1) {
        unwatch(fd);
        close(fd);
    }
    SipTcpAid[aid].fd = -1;
}

int SipTcpScanTask()
{
    OSS_SetThreadName("SipTcpScan");
    for (;;) {
        while (SipTransportNetReady() != 1)
            taskDelay(10);
        SipTcpScanOnce();
        taskDelay(100);
    }
    return 0;
}

int SipTcpProTask()
{
    OSS_SetThreadName("SipTcpPro");
    for (;;)
        SipTcpProOnce(100);
    return 0;
}

// A repeated call returns 0 and changes nothing. With threads false no task runs, and the caller
// drives the passes through SipTcpScanOnce and SipTcpProOnce.
int start(bool threads)
{
    zv_printf("------[%s][%d]\n", "sip_tcp_lib_init", __LINE__);
    if (IniSipTcpLibFlag)
        return 0;
    IniSipTcpLibFlag = 1;
    std::memset(SipTcpAid, 0, sizeof SipTcpAid);
    std::memset(SipTcpSendMsgFailCounts, 0, sizeof SipTcpSendMsgFailCounts);
    std::memset(ScanSipTcpCounts, 0, sizeof ScanSipTcpCounts);
    for (auto &s : gState)
        s = 0;
    SemComm = VOS_CreateMSem(0);
    if (SemComm == nullptr) {
        zv_printf("sip_tcp_lib_init: fail to create SemComm !!!\n");
        return -1;
    }
    FD_ZERO(&ReadFds);
    FD_ZERO(&WriteFds);
    FD_ZERO(&ExceptFds);
    MaxSockFd = 0;
    TcpRecvBufPtr = static_cast<UdpAppStruc *>(GetMCB(sizeof(UdpAppStruc)));
    for (int aid = 0; aid < served(); ++aid) {
        SACN_SIP_TCP_INTERVAL[aid] = 2;
        // Output buffers are allocated for the served accounts; the remaining entries keep a null
        // outbuf, which sip_tcp_write and the reset check for.
        SipTcpHs[aid] = {aid, static_cast<char *>(GetMCB(SIP_TCP_OUTBUF_SIZE)), 0, SIP_TCP_OUTBUF_SIZE};
        SipFrameReset(&gFrames[aid]);
    }
    if (threads) {
        zv_printf(VOS_CreateTask("tSipTcpScan", 30, 0, 20000, SipTcpScanTask) > 0
                      ? "sip tcp lib init: Start SipTcp ScanTask OK!!!\n"
                      : "sip tcp lib init: Start SipTcp ScanTask Fail!!!\n");
        zv_printf(VOS_CreateTask("tSipTcpPro", 30, 0, 20000, SipTcpProTask) > 0
                      ? "sip tcp lib init: Start SipTcp ProTask OK!!!\n"
                      : "sip tcp lib init: Start SipTcp ProTask Fail!!!\n");
    }
    zv_printf("------[%s][%d]\n", "sip_tcp_lib_init", __LINE__);
    return 0;
}

} // namespace

int SipTransportNetReady()
{
    // With no hook installed the network counts as ready.
    return gSipTransportHooks.NetIfIsReady ? gSipTransportHooks.NetIfIsReady() : 1;
}

// Fills the header from the account's configured server and local addresses, not from the socket,
// then posts header and text to the SIP task. failFmt must take exactly one int, the account
// index.
int SipStreamDeliver(UdpAppStruc *buf, int aid, const char *text, unsigned len, const char *failFmt)
{
    if (buf == nullptr || len > UDP_RECV_BUF_SIZE)
        return -1;
    const AccountInfoStruct &a = AccountInfo[aid];
    buf->head = {};
    buf->head.pos = 0;
    buf->head.aid = aid;
    buf->head.FromIpAddr = a.wSSIPAddr;
    buf->head.FromPort = a.SSSipPort_Send;
    buf->head.LocalIpAddr = a.wLocalIPAddr;
    buf->head.LocalPort = a.LocalSipPort;
    buf->head.MsgLen = static_cast<uint16_t>(len);
    // The text may already lie in the buffer, in which case no copy is needed.
    if (text != buf->Buffer)
        std::memmove(buf->Buffer, text, len);
    buf->Buffer[len] = '\0';
    PID sip{};
    if (GET_PID("SIPPro", &sip) != 0 ||
        TPMsg(ReceiveSIPMsgEvent, buf, static_cast<WORD16>(sizeof(UdpAppInfoStruc) + len + 1), sip) != 0) {
        zv_printf(failFmt, aid);
        return -1;
    }
    return 0;
}

int sip_tcp_lib_init()
{
    return start(true);
}

int SipTcpStartForTest()
{
    return start(false);
}

void SipTcpScanOnce()
{
    Lock lock;
    for (int aid = 0; aid < served(); ++aid) {
        if (!tcp_account(aid))
            continue;
        // With an interval of 2, the first pass counts to 1 and skips, and the second reaches 2
        // and checks the link.
        if (++ScanSipTcpCounts[aid] < SACN_SIP_TCP_INTERVAL[aid])
            continue;
        ScanSipTcpCounts[aid] = 0;
        uint16_t &iv = SACN_SIP_TCP_INTERVAL[aid];
        if (HasSipServerAddr(aid) != 1) {
            iv = 2;
        } else if (SipTcpAid[aid].state == 0) {
            sip_tcp_connect_server(aid);
            iv = 16;
        } else if (SipTcpAid[aid].state == 1) {
            sip_tcp_connect_server(aid);
            // A connect still pending is abandoned and restarted with a longer wait: 16 passes,
            // then 32, then 32 again.
            iv = iv * 2 > 32 ? 32 : uint16_t(iv * 2);
        } else {
            iv = 2;
        }
    }
}

void SipTcpProOnce(int waitMs)
{
    fd_set rd, wr, ex;
    int maxfd;
    {
        // The sets are copied so that select can wait without the semaphore; holding it would
        // delay senders by up to waitMs. select also overwrites its arguments, which must not
        // damage the masters.
        Lock lock;
        rd = ReadFds;
        wr = WriteFds;
        ex = ExceptFds;
        maxfd = MaxSockFd;
    }
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    int n = select(maxfd, &rd, &wr, &ex, &tv);
    Lock lock;
    if (n > 0)
        SockEventProcess(&rd, &wr, &ex);
    SipTcpScanSend();
}

int sip_tcp_connect_server(int aid)
{
    char addr[16];
    // The address is copied and its last byte forced to zero, so that it ends even if the field is
    // full.
    std::memcpy(addr, AccountInfo[aid].SSIP, sizeof addr);
    addr[sizeof addr - 1] = '\0';
    unsigned port = AccountInfo[aid].SSSipPort_Send;
    close_link(aid);
    SipTcpHs[aid].aid = aid;
    // Unsent bytes and a half-received message belong to the old connection and would corrupt the
    // new stream.
    SipTcpHs[aid].outlen = 0;
    SipTcpHs[aid].outsize = SIP_TCP_OUTBUF_SIZE;
    SipFrameReset(&gFrames[aid]);
    recompute_max();
    return ConnectServer(aid, addr, port);
}

// Returns the space usable for the request: with 300 bytes free and 500 wanted it gives 300, which
// sip_tcp_write then refuses.
int sip_tcp_get_write_buf(sip_tcp_state *hs, char **where, int wanted)
{
    int room = hs->outsize - hs->outlen;
    *where = hs->outbuf + hs->outlen;
    int n = wanted < SIP_TCP_OUTBUF_SIZE ? wanted : SIP_TCP_OUTBUF_SIZE;
    return n < room ? n : room;
}

int sip_tcp_get_out_data(sip_tcp_state *hs, char **where)
{
    *where = hs->outbuf;
    return hs->outlen;
}

void SipTcpSentData(sip_tcp_state *hs, int sent)
{
    if (sent <= 0)
        return;
    if (sent >= hs->outlen) {
        hs->outlen = 0;
        return;
    }
    // Moves the unsent tail to the front: after 400 of 1000 bytes went out, 600 remain at offset
    // 0. The ranges can overlap, hence memmove.
    std::memmove(hs->outbuf, hs->outbuf + sent, hs->outlen - sent);
    hs->outlen = static_cast<uint16_t>(hs->outlen - sent);
}

int sip_send_data_to_tcp(sip_tcp_state *hs, int fd)
{
    char *data;
    int len = sip_tcp_get_out_data(hs, &data);
    if (len <= 0)
        return 0;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. On any
    // error, a full socket buffer included, the bytes stay queued.
    ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0) {
        zv_printf("aid %d: sip_send_data_to_tcp errno %d\n", hs->aid, errno);
        return -1;
    }
    SipTcpSentData(hs, static_cast<int>(n));
    return static_cast<int>(n);
}

// A message goes whole into the output buffer or not at all.
int sip_tcp_write(sip_tcp_state *hs, int fd, const char *data, int length)
{
    if (hs->outbuf == nullptr)
        return -1;
    char *where;
    int room = sip_tcp_get_write_buf(hs, &where, length);
    if (room < length) {
        zv_printf("sip_tcp_write: need more buffer\n");
        return -1;
    }
    std::memcpy(where, data, static_cast<size_t>(length));
    // Appending behind older leftovers keeps messages in order on the stream.
    hs->outlen = static_cast<uint16_t>(hs->outlen + length);
    return sip_send_data_to_tcp(hs, fd);
}

int SipTcpSendMsg(int aid, const char *text, int length)
{
    // The start flag is tested before locking, because SemComm does not exist until the library
    // has started.
    if (text == nullptr || length <= 0 || length > SIP_TCP_MAX_SEND || aid < 0 || aid >= SIP_TCP_LINKS ||
        !IniSipTcpLibFlag)
        return -1;
    Lock lock;
    if (!link_ready(aid)) {
        // A link still connecting is dropped so that the next check connects anew.
        if (SipTcpAid[aid].state == 1)
            close_link(aid);
        set_state(aid, 0);
        recompute_max();
        return -1;
    }
    // A partial send counts as success, as the rest is queued and goes out in later passes.
    if (sip_tcp_write(SipTcpAid[aid].hs, SipTcpAid[aid].fd, text, length) > 0) {
        SipTcpSendMsgFailCounts[aid] = 0;
        return 0;
    }
    if (++SipTcpSendMsgFailCounts[aid] >= 3) {
        SipTcpSendMsgFailCounts[aid] = 0;
        SockErrorHandle(aid, "send fail 3 times!!!\n");
    }
    return -1;
}

// An index out of range reads as 0, the same as a closed link.
int GetSipTcpConnectState(int aid)
{
    return aid >= 0 && aid < SIP_TCP_LINKS ? gState[aid].load(std::memory_order_relaxed) : 0;
}

void SockErrorHandle(int aid, const char *reason)
{
    zv_printf("aid %d sip_tcp %s\n", aid, reason);
    int fd = SipTcpAid[aid].fd;
    if (fd >= 1) {
        // The descriptor leaves the sets before it is closed, since the system may give its number
        // to another socket.
        unwatch(fd);
        close(fd);
        zv_printf("sip tcp: SockErrorHandle -- close fd %d\n", fd);
    }
    SipTcpAid[aid].fd = -1;
    set_state(aid, 0);
    SipTcpHs[aid].outlen = 0;
    SipFrameReset(&gFrames[aid]);
    recompute_max();
}

// Takes no lock and deletes the semaphore, so no task or sender may be running. Clearing the start
// flag lets start build everything anew.
void SipTcpResetForTest()
{
    if (!IniSipTcpLibFlag)
        return;
    for (int aid = 0; aid < SIP_TCP_LINKS; ++aid) {
        close_link(aid);
        if (SipTcpHs[aid].outbuf)
            RetMCB(SipTcpHs[aid].outbuf);
        SipTcpHs[aid] = {};
        set_state(aid, 0);
    }
    std::memset(SipTcpAid, 0, sizeof SipTcpAid);
    if (TcpRecvBufPtr)
        RetMCB(TcpRecvBufPtr);
    TcpRecvBufPtr = nullptr;
    VOS_DeleteSem(SemComm);
    SemComm = nullptr;
    MaxSockFd = 0;
    IniSipTcpLibFlag = 0;
    gSipTransportHooks = {};
}
