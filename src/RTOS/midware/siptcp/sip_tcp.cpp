// SIP over TCP links. SemComm guards the link records, output states,
// counters and socket sets; GetSipTcpConnectState reads one word.
#include "RTOS/midware/siptcp/sip_tcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_sem.h"

// Runs one TCP link per SIP account, with socket work delegated to shared SipLink helpers and link
// state, buffers and retry timing kept here. The scan pass connects accounts that have no
// established link, and the wait pass handles socket events, turning received bytes into messages
// for the SIP task. SipTcpSendMsg queues a message and tries to send it immediately, leaving any
// remainder to the wait pass. A link moves from state 0 through 1, or directly, to 2, and failures
// return it to 0. Starting the library comes before sending.
SipTcpAidStruct SipTcpAid[SIP_TCP_LINKS];
sip_tcp_state SipTcpHs[SIP_TCP_LINKS];
uint16_t SipTcpSendMsgFailCounts[SIP_TCP_LINKS];
// Passes counted since the link was last checked, compared with the interval below.
uint16_t ScanSipTcpCounts[SIP_TCP_LINKS];
uint16_t SACN_SIP_TCP_INTERVAL[SIP_TCP_LINKS];

namespace
{

// Holds the descriptors to wait on; each socket opened or closed here must be entered or removed
// to match.
SipLinkSockets gSockets;
UdpAppStruc *TcpRecvBufPtr;
SipStreamFrame gFrames[SIP_TCP_LINKS]; // each link's stream, framed
SEM_ID SemComm;
int IniSipTcpLibFlag;
std::atomic<int> gState[SIP_TCP_LINKS]; // mirror of SipTcpAid[].state for lock-free readers

// Filled by position: socket creation, send buffer, receive buffer, connect.
const SipLinkTexts kTexts = {"sip_tcp: Error creating socket\n", "fail to setsockopt SO_SNDBUF!!!\n",
                             "fail to setsockopt SO_RCVBUF!!!\n", "sip_tcp: fail to connect server!!!\n"};
const char kConfigFail[] = "sip tcp: ConfigSocket --  fail to setsockopt!!!\n";

int served()
{
    // With more accounts configured than table entries, the surplus ones get no TCP link.
    return AidNums < SIP_TCP_LINKS ? AidNums : SIP_TCP_LINKS;
}

void set_state(int aid, int s)
{
    SipTcpAid[aid].state = s;
    // GetSipTcpConnectState reads this copy without the semaphore, so it must change together with
    // the record.
    gState[aid].store(s, std::memory_order_relaxed);
}

// Needed after a descriptor is dropped, and after its record is set to -1, because the count is
// taken from the records.
void recompute_max()
{
    gSockets.recount(SipTcpAid);
}

bool link_ready(int aid)
{
    // hs stays null until the first connect attempt, so a link that was not yet tried fails here.
    return SipTcpAid[aid].hs != nullptr && SipTcpAid[aid].fd >= 1 && SipTcpAid[aid].state == 2;
}

bool tcp_account(int aid)
{
    // Transport type 1 selects TCP; accounts with another type or not valid are passed over by the
    // scan and the flush.
    return CfgGetSipTransportType(aid) == 1 && CfgGetAccountValide(aid) == 1;
}

// No time-outs: the socket is non-blocking.
int ConfigSocket(int fd)
{
    return SipLinkConfigSocket(fd, 0, kConfigFail);
}

void SipTcpSetLocalSipPort(int aid)
{
    char ip[INET_ADDRSTRLEN];
    unsigned port;
    // Without a readable local address the configured port is left unchanged.
    if (!SipLinkLocalAddress(SipTcpAid[aid].fd, ip, &port))
        return;
    CfgSetLocalSipPort(aid, port);
    zv_printf("connect to sip tcp server success!!! LocalIP %s, LocalPort %d\n", ip, static_cast<int>(port));
}

// SipLinkOpen answers 1 for a connect under way and 0 for one already complete; other values are
// failures. A pending connect returns 0 here too, so callers must read the state to tell whether
// the link is usable.
int ConnectServer(int aid, const char *addr, unsigned port)
{
    int fd = -1;
    const int rc = SipLinkOpen(aid, addr, port, kTexts, &fd);
    if (rc == 1) {
        zv_printf("sip_tcp: connecting...\n");
        SipTcpAid[aid].hs = &SipTcpHs[aid];
        SipTcpAid[aid].fd = fd;
        set_state(aid, 1);
        gSockets.watch_connect(fd);
        return 0;
    }
    if (rc == 0) {
        // The record is filled after this step, so a socket that cannot be configured is closed
        // without being entered or watched.
        if (ConfigSocket(fd) < 0) {
            close(fd);
            return -1;
        }
        SipTcpAid[aid].hs = &SipTcpHs[aid];
        SipTcpAid[aid].fd = fd;
        set_state(aid, 2);
        gSockets.watch_connected(fd);
        zv_printf("sip_tcp: connect to server %s\n", addr);
        SipTcpSetLocalSipPort(aid);
        return 0;
    }
    SipTcpAid[aid].fd = -1;
    set_state(aid, 0);
    return -1;
}

int ConnectAfter(int aid)
{
    const int fd = SipTcpAid[aid].fd;
    // An ended connect may have failed, so its outcome is checked before the options are set and
    // the link is marked as usable.
    if (!SipLinkConnectDone(fd) || ConfigSocket(fd) < 0) {
        SockErrorHandle(aid, "fail to connect!!!\n");
        return -1;
    }
    set_state(aid, 2);
    gSockets.watch_connected(fd);
    zv_printf("sip_tcp: ConnectAfter -- connect to server: %s\n", AccountInfo[aid].SSIP);
    SipTcpSetLocalSipPort(aid);
    return 0;
}

// Every whole message held goes up; a stream that cannot be framed resets.
int sip_tcp_recv(int aid)
{
    // Messages already complete are delivered before an unframeable remainder resets the link.
    if (SipLinkDeliverAll(&gFrames[aid], TcpRecvBufPtr, aid,
                          "aid %d: sip tcp TPMsg ReceiveSIPMsgEvent fail\n") == SIP_FRAME_INVALID) {
        SockErrorHandle(aid, "received invalid data!!!\n");
        return -1;
    }
    return 0;
}

int RecvSockData(int aid)
{
    char *where;
    unsigned room = SipFrameRoom(&gFrames[aid], &where);
    // A full frame holding no complete message could not progress, so the connection is given up.
    if (room == 0) {
        SockErrorHandle(aid, "received invalid data!!!\n");
        return -1;
    }
    ssize_t n;
    const int r = SipLinkRead(SipTcpAid[aid].fd, where, room, &n);
    // Having nothing to read is normal on a non-blocking socket and leaves the link as it is.
    if (r == SIP_LINK_AGAIN)
        return 0;
    if (r != SIP_LINK_DATA) {
        SockErrorHandle(aid, SipLinkReadFailure(r));
        return -1;
    }
    SipFrameAdded(&gFrames[aid], static_cast<unsigned>(n));
    return sip_tcp_recv(aid);
}

// Works on select's result sets but looks up each descriptor in the current records. Expects
// SemComm held, as the handlers it calls change links without locking.
void SockEventProcess(fd_set *rd, fd_set *wr, fd_set *ex)
{
    for (int aid = 0; aid < served(); ++aid) {
        int fd = SipTcpAid[aid].fd;
        if (fd < 1)
            continue;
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
        // The read step can replace the link's condition, so descriptor and state are taken afresh
        // for the write step.
        fd = SipTcpAid[aid].fd;
        if (fd >= 1 && FD_ISSET(fd, wr)) {
            if (SipTcpAid[aid].state == 1)
                ConnectAfter(aid);
            else if (SipTcpAid[aid].state == 2)
                sip_send_data_to_tcp(SipTcpAid[aid].hs, fd);
        }
    }
}

// Gives leftovers from partial sends another try; a link with an empty output buffer costs no
// system call.
void SipTcpScanSend()
{
    for (int aid = 0; aid < served(); ++aid)
        if (tcp_account(aid) && link_ready(aid))
            sip_send_data_to_tcp(SipTcpAid[aid].hs, SipTcpAid[aid].fd);
}

void close_link(int aid)
{
    int fd = SipTcpAid[aid].fd;
    if (fd >= 1) {
        gSockets.unwatch(fd);
        close(fd);
    }
    // Marks the record as closed so that a second call cannot close a number since given to
    // another socket. The state is left to the caller.
    SipTcpAid[aid].fd = -1;
}

int SipTcpScanTask()
{
    SipLinkScanLoop("SipTcpScan", SipTcpScanOnce);
}

int SipTcpProTask()
{
    OSS_SetThreadName("SipTcpPro");
    for (;;)
        SipTcpProOnce(100);
    return 0;
}

// Calling it again once started has no effect and returns 0. The semaphore and buffers are set up
// before the tasks, which use them from their first pass.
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
    gSockets.clear();
    TcpRecvBufPtr = static_cast<UdpAppStruc *>(GetMCB(sizeof(UdpAppStruc)));
    for (int aid = 0; aid < served(); ++aid) {
        // The first connect attempt thus comes on the second scan pass.
        SACN_SIP_TCP_INTERVAL[aid] = 2;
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
    SipLinkLock lock(SemComm);
    for (int aid = 0; aid < served(); ++aid) {
        if (!tcp_account(aid))
            continue;
        // After a first attempt the interval is 16, so 15 passes are skipped and the 16th looks at
        // the link again.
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
            // Doubling with a cap spaces out retries to a server that does not answer: 16 becomes
            // 32 and then stays there.
            iv = iv * 2 > 32 ? 32 : uint16_t(iv * 2);
        } else {
            iv = 2;
        }
    }
}

void SipTcpProOnce(int waitMs)
{
    // Both handlers use link records without locking, so they rely on running under the semaphore
    // handed over here.
    SipLinkWait(SemComm, gSockets, waitMs, SockEventProcess, SipTcpScanSend);
}

int sip_tcp_connect_server(int aid)
{
    char addr[16];
    std::memcpy(addr, AccountInfo[aid].SSIP, sizeof addr);
    // Guarantees an end to the address text whatever the account field holds.
    addr[sizeof addr - 1] = '\0';
    unsigned port = AccountInfo[aid].SSSipPort_Send;
    // The old socket goes first because the record has room for one descriptor. Buffers are then
    // emptied so that no old bytes reach the new connection.
    close_link(aid);
    SipTcpHs[aid].aid = aid;
    SipTcpHs[aid].outlen = 0;
    SipTcpHs[aid].outsize = SIP_TCP_OUTBUF_SIZE;
    SipFrameReset(&gFrames[aid]);
    recompute_max();
    return ConnectServer(aid, addr, port);
}

// Gives the first free byte and the smaller of the request and the free space; nothing is reserved
// until the caller raises outlen.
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

// Drops sent bytes from the front of the buffer: with 900 queued and 250 sent, the last 650 move
// to the start. Zero or negative counts change nothing.
void SipTcpSentData(sip_tcp_state *hs, int sent)
{
    if (sent <= 0)
        return;
    if (sent >= hs->outlen) {
        hs->outlen = 0;
        return;
    }
    std::memmove(hs->outbuf, hs->outbuf + sent, hs->outlen - sent);
    hs->outlen = static_cast<uint16_t>(hs->outlen - sent);
}

// Returns the bytes sent, 0 when nothing was queued, or -1 on error, in which case the queue is
// kept for a later try.
int sip_send_data_to_tcp(sip_tcp_state *hs, int fd)
{
    char *data;
    int len = sip_tcp_get_out_data(hs, &data);
    if (len <= 0)
        return 0;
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
    // Refusing a message that does not fit keeps a truncated one off the stream, where it would
    // spoil the framing of those behind it.
    if (room < length) {
        zv_printf("sip_tcp_write: need more buffer\n");
        return -1;
    }
    std::memcpy(where, data, static_cast<size_t>(length));
    hs->outlen = static_cast<uint16_t>(hs->outlen + length);
    return sip_send_data_to_tcp(hs, fd);
}

// Returns 0 once at least one byte has gone out, though these may be older queued bytes; the rest
// follows from the wait pass. Arguments and the start flag are checked before the semaphore is
// touched.
int SipTcpSendMsg(int aid, const char *text, int length)
{
    if (text == nullptr || length <= 0 || length > SIP_TCP_MAX_SEND || aid < 0 || aid >= SIP_TCP_LINKS ||
        !IniSipTcpLibFlag)
        return -1;
    SipLinkLock lock(SemComm);
    if (!link_ready(aid)) {
        // A link still connecting is dropped so that the next check connects anew.
        if (SipTcpAid[aid].state == 1)
            close_link(aid);
        set_state(aid, 0);
        recompute_max();
        return -1;
    }
    if (sip_tcp_write(SipTcpAid[aid].hs, SipTcpAid[aid].fd, text, length) > 0) {
        SipTcpSendMsgFailCounts[aid] = 0;
        return 0;
    }
    // Two failures followed by a success start the count again; three in a row close the link and
    // leave reconnecting to the scan.
    if (++SipTcpSendMsgFailCounts[aid] >= 3) {
        SipTcpSendMsgFailCounts[aid] = 0;
        SockErrorHandle(aid, "send fail 3 times!!!\n");
    }
    return -1;
}

int GetSipTcpConnectState(int aid)
{
    return aid >= 0 && aid < SIP_TCP_LINKS ? gState[aid].load(std::memory_order_relaxed) : 0;
}

// The common way out for a broken link, called with SemComm held. It discards queued output and
// partial input, because the next connection starts a new stream.
void SockErrorHandle(int aid, const char *reason)
{
    zv_printf("aid %d sip_tcp %s\n", aid, reason);
    int fd = SipTcpAid[aid].fd;
    if (fd >= 1) {
        gSockets.unwatch(fd);
        close(fd);
        zv_printf("sip tcp: SockErrorHandle -- close fd %d\n", fd);
    }
    SipTcpAid[aid].fd = -1;
    set_state(aid, 0);
    SipTcpHs[aid].outlen = 0;
    SipFrameReset(&gFrames[aid]);
    recompute_max();
}

void SipTcpResetForTest()
{
    if (!IniSipTcpLibFlag)
        return;
    for (int aid = 0; aid < SIP_TCP_LINKS; ++aid) {
        close_link(aid);
        // Entries beyond the served accounts had no buffer allocated.
        if (SipTcpHs[aid].outbuf)
            RetMCB(SipTcpHs[aid].outbuf);
        SipTcpHs[aid] = {};
        set_state(aid, 0);
    }
    // Also clears the hs pointers, so the links are not ready until a new connect fills them.
    std::memset(SipTcpAid, 0, sizeof SipTcpAid);
    if (TcpRecvBufPtr)
        RetMCB(TcpRecvBufPtr);
    TcpRecvBufPtr = nullptr;
    VOS_DeleteSem(SemComm);
    SemComm = nullptr;
    gSockets.maxFd = 0;
    IniSipTcpLibFlag = 0;
    gSipTransportHooks = {};
}
