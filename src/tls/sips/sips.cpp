// SIP over TLS links. SemSips guards the link records, sessions, counters
// and socket sets; the state and local port are read without it.
#include "tls/sips/sips.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "Global/text/html.h"
#include "RTOS/midware/siptcp/sip_tcp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_sem.h"
#include "host/paths.h"

// The connection record: the session's keys and its session-id record.
struct sipsConn {
    // Null until tlsNewKeys succeeds; tlsDeleteKeys accepts that null, so a half-built record can
    // be freed the same way as a full one.
    tlsKeys_t *keys;
    // Allocated separately from the record, so it needs its own delete after the saved session
    // inside it is dropped.
    tlsSessionId_t *sid;
};

// sips_new_session takes row 0: its id goes to the TLS layer, and its rsa value of 1 is one of the
// conditions for loading the CA file.
const testCipherSpec_t ciphers[2] = {
    {"TLS_RSA_WITH_AES_128_CBC_SHA", TLS_RSA_WITH_AES_128_CBC_SHA, 1, 0, 0},
    {"NULL", -1, 0, 0, 0},
};
// An fd below 1 means the link has no socket. Change state through set_state, because other
// threads read a separate copy of it.
SipsAidStruct SipsAid[SIPS_LINKS];
// Failed sends in a row for each link. A successful send clears the count, and the third failure
// closes the socket and starts again from 0.
uint16_t SipsSendMsgFailCounts[SIPS_LINKS];
// Scan passes since the link was last checked; compared with SACN_SIPS_INTERVAL in SipsScanOnce.
uint16_t ScanSipsCounts[SIPS_LINKS];
// Passes between two checks of a link. It is 0 after start, so the first pass checks at once: the
// count becomes 1, which is not below 0.
uint16_t SACN_SIPS_INTERVAL[SIPS_LINKS];
// Set to 1 after the CA file has loaded and its first certificate has been read. While it is 0 a
// new session gets no trusted certificates, so no server certificate can be verified.
int SipCAfileCheckOk;
// HTML summary of the CA file, at most 511 characters and a terminator; empty when the last check
// failed.
char SipCAfileInfo[512];

namespace
{

const char kCAfile[] = "/zvcfg/sip.pem";

SipLinkSockets gSockets;
UdpAppStruc SipsRecvBuf;
UdpAppStruc *SipsRecvBufPtr = &SipsRecvBuf;
SipStreamFrame gFrames[SIPS_LINKS]; // decrypted stream of each link
SEM_ID SemSips;
int IniSIPSLibFlag;
// Copy of SipsAid[].state for GetTLSConnectState, which does not take the lock.
std::atomic<int> gState[SIPS_LINKS];
// Local port of each link for lock-free readers; 0 while the link has none.
std::atomic<int> gLocalPort[SIPS_LINKS];

const SipLinkTexts kTexts = {
    "sips: aid %d, Error creating socket\n", "sips: aid %d, fail to setsockopt SO_SNDBUF!!!\n",
    "sips: aid %d, fail to setsockopt SO_RCVBUF!!!\n", "sips: aid %d, tcp fail to connect server!!!\n"};

// Caps the configured account count at the size of the link arrays, so an AidNums of 12 gives 8
// and loops stay in bounds.
int served()
{
    return AidNums < SIPS_LINKS ? AidNums : SIPS_LINKS;
}

// Writes both copies of the state so they cannot drift apart. Relaxed order is enough for
// GetTLSConnectState, which uses the number alone and reads no other data on the strength of it.
void set_state(int aid, int s)
{
    SipsAid[aid].state = s;
    gState[aid].store(s, std::memory_order_relaxed);
}

// Both settings must match. The scan and the flush pass over other accounts, while
// SipsSockEventProcess goes by the descriptor and does not ask.
bool tls_account(int aid)
{
    return CfgGetSipTransportType(aid) == 2 && CfgGetAccountValide(aid) == 1;
}

void ReSetMaxSockFd()
{
    gSockets.recount(SipsAid);
}

void close_socket(int aid)
{
    if (SipsAid[aid].fd >= 1) {
        // Taken out of the watched sets before the close, because the system may give the same
        // number to the next socket opened.
        gSockets.unwatch(SipsAid[aid].fd);
        close(SipsAid[aid].fd);
        // The highest watched descriptor may have been this one, so it is worked out again.
        ReSetMaxSockFd();
    }
    SipsAid[aid].fd = -1;
}

// Drops a broken link to state 0 but leaves the session and its keys allocated. The next
// sips_connect_server releases them through sips_free_all, and until then the state keeps
// SipsSendMsg from using them.
void SipsSockErrorHandle(int aid, const char *reason)
{
    zv_printf("sips: aid %d, %s", aid, reason);
    int fd = SipsAid[aid].fd;
    if (fd >= 1) {
        gSockets.unwatch(fd);
        close(fd);
        zv_printf("sips: aid %d, SockErrorHandle -- close fd %d\n", aid, fd);
    }
    SipsAid[aid].fd = -1;
    set_state(aid, 0);
    gLocalPort[aid] = 0;
    // A partial message from the lost connection must not be joined to the first bytes of the next
    // one.
    SipFrameReset(&gFrames[aid]);
    ReSetMaxSockFd();
}

void ssl_free_connection(sipsConn *c)
{
    if (c == nullptr)
        return;
    if (c->sid) {
        tlsFreeSessionId(c->sid);
        delete c->sid;
    }
    tlsDeleteKeys(c->keys);
    delete c;
}

// Returns a link to its empty state: session, keys, socket and counters. It can be called on a
// link that holds nothing, since the freeing functions accept null and close_socket ignores an fd
// below 1.
void sips_free_all(int aid)
{
    SipsAidStruct &l = SipsAid[aid];
    tlsDeleteSession(l.pSsl);
    ssl_free_connection(l.conn);
    l.pSsl = nullptr;
    l.conn = nullptr;
    // Must come before the record is cleared, as it reads the descriptor from there; otherwise the
    // socket would stay open with nothing pointing to it.
    close_socket(aid);
    l = {};
    // Clearing the record leaves fd at 0, so the no-socket value is put back.
    l.fd = -1;
    set_state(aid, 0);
    gLocalPort[aid] = 0;
}

// 20 ms send and receive time-outs.
int ConfigSocket(int fd)
{
    return SipLinkConfigSocket(fd, 20000, "sips: ConfigSocket -- fail to setsockopt!!!\n");
}

// Sends what the session holds for the network: bytes sent, or -1.
int send_data_to_tcp(int aid)
{
    SipsAidStruct &l = SipsAid[aid];
    unsigned char *out;
    // The bytes stay in the session until tlsSentData removes them, so an early return loses
    // nothing.
    int len = tlsGetOutdata(l.pSsl, &out);
    if (len <= 0)
        return len < 0 ? -1 : 0;
    // MSG_NOSIGNAL makes a connection closed by the peer show up as an error here and not as a
    // SIGPIPE that would end the process.
    ssize_t n = send(l.fd, out, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0) {
        // A full socket buffer is no failure: the data stays queued and 0 is returned, the same
        // value as for nothing to send.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        zv_printf("sips: aid %d sip_send_data_to_tcp errno %d\n", aid, errno);
        return -1;
    }
    // Only what the socket took is removed. With 1000 bytes queued and 600 sent, the other 400 go
    // out first at the next call. The result is not used, so a handshake completion reported here
    // is picked up in ssl_tcp_recv through tlsHandshakeDone.
    tlsSentData(l.pSsl, static_cast<uint32_t>(n));
    return static_cast<int>(n);
}

// The library's verdict on the server's chain and name, unchanged.
int clnCertChecker(tlsSession_t *, void *, int alert)
{
    // verifyCb accepts on 0 alone and passes a nonzero code for a failed check, so handing the
    // code back refuses the server.
    return alert;
}

// Builds keys, trust and session, then sends the first handshake bytes. Until the session exists,
// each failure frees what was made so far; after that the link record owns both objects.
int sips_new_session(int aid)
{
    auto *conn = new (std::nothrow) sipsConn{};
    auto *sid = new (std::nothrow) tlsSessionId_t{};
    // Deleting a null pointer does nothing, so one branch covers the failure of either allocation.
    if (conn == nullptr || sid == nullptr) {
        delete conn;
        delete sid;
        return -1;
    }
    // Attached before the first step that can fail, so ssl_free_connection releases it on the
    // paths below.
    conn->sid = sid;
    const testCipherSpec_t &spec = ciphers[0];
    if (tlsNewKeys(&conn->keys) < 0) {
        ssl_free_connection(conn);
        return TLS_ERR_MEM;
    }
    if (spec.rsa && SipCAfileCheckOk == 1 &&
        tlsLoadRsaKeys(conn->keys, nullptr, nullptr, nullptr, kCAfile) < 0) {
        ssl_free_connection(conn);
        return -1;
    }
    tlsSession_t *ssl = nullptr;
    // The certificate is matched against the configured SIPServer name, while the TCP connection
    // goes to the address in SSIP.
    if (tlsNewClientSessionNamed(&ssl, conn->keys, sid, spec.cipherId, clnCertChecker,
                                 AccountInfo[aid].SIPServer) < 0) {
        ssl_free_connection(conn);
        return -1;
    }
    SipsAid[aid].pSsl = ssl;
    SipsAid[aid].conn = conn;
    // Sending nothing counts as failure too, since the server cannot answer before it has the
    // first message. The session then stays in the link record until sips_free_all.
    return send_data_to_tcp(aid) > 0 ? 0 : -1;
}

// Runs once TCP is up. The frame is emptied first because the new session starts a new decrypted
// stream.
int ssl_tcp_connected(int aid)
{
    SipFrameReset(&gFrames[aid]);
    return sips_new_session(aid);
}

// Opens the socket and follows the result of SipLinkOpen: 1 means the connect is still under way
// and SipsTcpConnectAfter will finish it, 0 means it is already up and the handshake starts here,
// anything else leaves the link idle.
int SipsTcpConnectServer(int aid, const char *addr, unsigned port)
{
    int fd = -1;
    const int rc = SipLinkOpen(aid, addr, port, kTexts, &fd);
    if (rc == 1) {
        zv_printf("sips: aid %d, tcp connecting...\n", aid);
        SipsAid[aid].fd = fd;
        set_state(aid, 1);
        gSockets.watch_connect(fd);
        return 0;
    }
    if (rc == 0) {
        // The time-outs must be in place before the session sends its first bytes on this socket.
        if (ConfigSocket(fd) < 0) {
            zv_printf("sips: aid %d, ConfigSocket fail\n", aid);
            close(fd);
            return -1;
        }
        // Stored before the session is made, because send_data_to_tcp takes the descriptor from
        // the link record.
        SipsAid[aid].fd = fd;
        if (ssl_tcp_connected(aid) < 0) {
            // The socket has not been added to the watched sets yet, so a plain close is enough.
            close(fd);
            SipsAid[aid].fd = -1;
            set_state(aid, 0);
            zv_printf("sips: aid %d, ssl tcp connected trying fail\n", aid);
            return -1;
        }
        set_state(aid, 2);
        gSockets.watch_connected(fd);
        zv_printf("sips: aid %d, tcp connect to server %s\n", aid, addr);
        return 0;
    }
    SipsAid[aid].fd = -1;
    set_state(aid, 0);
    return -1;
}

// Starts a link from nothing and refuses one that is in its handshake or established. A link still
// connecting is accepted: its old socket is closed and the attempt begins again.
int sips_connect_server(int aid)
{
    if (aid < 0 || aid >= SIPS_LINKS || SipsAid[aid].state == 2 || SipsAid[aid].state == 3)
        return -1;
    sips_free_all(aid);
    // sips_free_all has just cleared the whole record, including this index.
    SipsAid[aid].aid = aid;
    char addr[16];
    std::memcpy(addr, AccountInfo[aid].SSIP, sizeof addr);
    // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its end; the last
    // byte is forced in case the source fills them all.
    addr[sizeof addr - 1] = '\0';
    if (SipsTcpConnectServer(aid, addr, AccountInfo[aid].SSSipPort_Send) < 0) {
        zv_printf("sips: aid %d, connect server tcp connect fail\n", aid);
        return -1;
    }
    // A connect that completed at once is already in its handshake.
    if (SipsAid[aid].state != 2)
        set_state(aid, 1);
    return 0;
}

// Finishes a connect that was under way when the socket became readable or writable. On failure
// SipsSockErrorHandle closes the socket and the link goes back to state 0.
int SipsTcpConnectAfter(int aid)
{
    const int fd = SipsAid[aid].fd;
    // Readiness alone does not mean success, so the outcome of the connect is asked for before the
    // socket is set up.
    if (!SipLinkConnectDone(fd) || ConfigSocket(fd) < 0) {
        SipsSockErrorHandle(aid, "tcp fail to connect!!!\n");
        return -1;
    }
    if (ssl_tcp_connected(aid) < 0) {
        zv_printf("sips: aid %d, ssl tcp connected fail\n", aid);
        SipsSockErrorHandle(aid, "tcp fail to connect!!!\n");
        return -1;
    }
    set_state(aid, 2);
    // From here on the socket is watched as a connected one, no longer for the end of its connect.
    gSockets.watch_connected(fd);
    zv_printf("sips: aid %d, tcp Connect After -- connect to server: %s\n", aid, AccountInfo[aid].SSIP);
    return 0;
}

// Marks the link established and records the port the system gave it. If the local address cannot
// be read, the link still counts as established and its port stays 0.
void sips_connected(int aid)
{
    // Handshake bytes that do not go out now stay queued; with the state at 3, SipsScanSend tries
    // them again.
    send_data_to_tcp(aid);
    set_state(aid, 3);
    char ip[INET_ADDRSTRLEN];
    unsigned port;
    if (!SipLinkLocalAddress(SipsAid[aid].fd, ip, &port))
        return;
    CfgSetLocalSipPort(aid, port);
    SipsAid[aid].local_port = static_cast<uint16_t>(port);
    gLocalPort[aid] = static_cast<int>(port);
    zv_printf("sips: aid %d, connect to server success! LocalIP %s, LocalPort %d\n", aid, ip,
              static_cast<int>(port));
}

// Every whole message of the decrypted stream goes up; a stream that cannot
// be framed is bad data.
int sips_msg_recv(int aid)
{
    // A message that is still incomplete is no error; the only result turned into -1 is a stream
    // that cannot be framed.
    return SipLinkDeliverAll(&gFrames[aid], SipsRecvBufPtr, aid,
                             "sips: aid %d TPMsg ReceiveSIPMsgEvent fail\n") == SIP_FRAME_INVALID
               ? -1
               : 0;
}

int on_alert(int aid, const unsigned char *alert, uint32_t len)
{
    zv_printf("sips: aid %d, SSL_RECEIVED_ALERT\n", aid);
    // Two bytes are needed, level and description; a shorter alert is treated like a fatal one and
    // ends the link.
    if (len >= 2 && alert[0] == TLS_ALERT_LEVEL_WARNING) {
        // readRecord reports the peer's orderly close in this form, and the -1 makes the caller
        // close the socket.
        if (alert[1] == TLS_ALERT_CLOSE_NOTIFY) {
            zv_printf("sips: aid %d, !!!!!!receive SSL_ALERT_CLOSE_NOTIFY!!!!!!!!\n", aid);
            return -1;
        }
        unsigned char *pt;
        uint32_t ptlen;
        if (tlsProcessedData(SipsAid[aid].pSsl, &pt, &ptlen) < 0) {
            zv_printf("sips: aid %d, !!!!!!receive SSL_ALERT_LEVEL_WARNING, SslProcessedData Fail!!!!!!!!\n",
                      aid);
            return -1;
        }
        return TLS_RECEIVED_ALERT;
    }
    zv_printf("sips: aid %d, !!!!!!receive SSL_RECEIVED_ALERT!!!!!!!!\n", aid);
    return -1;
}

// n bytes were read into the session's read buffer.
int ssl_tcp_recv(int aid, int n)
{
    tlsSession_t *ssl = SipsAid[aid].pSsl;
    unsigned char *pt;
    uint32_t ptlen;
    // One read can complete part of a handshake, a single record or several. The loop goes round
    // again only after application data; each other result leaves the function.
    int r = tlsReceivedData(ssl, n, &pt, &ptlen);
    for (;;) {
        switch (r) {
        case TLS_REQUEST_SEND:
            if (send_data_to_tcp(aid) < 0)
                return -1;
            // When the handshake ends with output still waiting, the TLS layer reports a send
            // request and not completion, so completion is looked for here. The state test keeps
            // sips_connected from running twice.
            if (SipsAid[aid].state == 2 && tlsHandshakeDone(ssl))
                sips_connected(aid);
            return sips_msg_recv(aid) < 0 ? -1 : 1;
        case TLS_REQUEST_RECV:
            return sips_msg_recv(aid) < 0 ? -1 : 2;
        case TLS_APP_DATA:
            // pt points into the session's own buffer, which tlsProcessedData reuses for the next
            // record, so this one must be appended first.
            if (SipFrameAppend(&gFrames[aid], pt, ptlen) < 0)
                return -1;
            r = tlsProcessedData(ssl, &pt, &ptlen);
            // No further record is ready. For three records in one read, the loop appends each of
            // them and only then delivers the messages, so a message split across records is whole
            // by now.
            if (r == TLS_SUCCESS)
                return sips_msg_recv(aid);
            if (r == TLS_APP_DATA)
                zv_printf(
                    "sips: aid %d, ssl tcp recv: ###### There is more data need to decode !!!!!! ######\n",
                    aid);
            continue;
        case TLS_HANDSHAKE_COMPLETE:
            zv_printf("sips: aid %d, Notifying client connected\n", aid);
            sips_connected(aid);
            return TLS_HANDSHAKE_COMPLETE;
        case TLS_RECEIVED_ALERT:
            return on_alert(aid, pt, ptlen);
        case TLS_ERR_PROTOCOL:
            zv_printf("sips: aid %d, PS_PROTOCOL_FAIL\n", aid);
            return r;
        case TLS_ERR_MEM:
            zv_printf("sips: aid %d, PS_MEM_FAIL\n", aid);
            return r;
        case TLS_ERR_HANDSHAKE:
            zv_printf("sips: aid %d, SSL_HANDSHAKE_ERROR\n", aid);
            return r;
        default:
            zv_printf("sips: aid %d, SslReceivedData Unknow ret %d\n", aid, r);
            // An unexpected positive result becomes -1, so that the caller closes the link.
            return r < 0 ? r : -1;
        }
    }
}

int SipsTcpRecvSockData(int aid)
{
    // A link in state 2 or 3 should have a session; without one the bytes cannot be decoded, so
    // the socket is given up.
    if (SipsAid[aid].pSsl == nullptr) {
        SipsSockErrorHandle(aid, "received invalid data!!!\n");
        return -1;
    }
    unsigned char *rb;
    int room = tlsGetReadbuf(SipsAid[aid].pSsl, &rb);
    // Never more than the session's read buffer takes.
    int want = room < UDP_RECV_BUF_SIZE ? room : UDP_RECV_BUF_SIZE;
    ssize_t n = 0;
    // tlsGetReadbuf answers a bad call with an error code, which is why a size that is not
    // positive skips the read and counts as a link error.
    const int r = want > 0 ? SipLinkRead(SipsAid[aid].fd, rb, static_cast<size_t>(want), &n) : SIP_LINK_ERROR;
    // Nothing to read yet; the link stays as it is.
    if (r == SIP_LINK_AGAIN) {
        zv_printf("aid %d, Sip TLS RecvSockData EWOULDBLOCK\n", aid);
        return 0;
    }
    if (r != SIP_LINK_DATA) {
        SipsSockErrorHandle(aid, SipLinkReadFailure(r));
        return -1;
    }
    if (ssl_tcp_recv(aid, static_cast<int>(n)) < 0) {
        SipsSockErrorHandle(aid, "received invalid data!!!\n");
        return -1;
    }
    return 0;
}

// Handles one round of socket events. Exceptions come first and end the link's turn, then readable
// sockets, then the end of a connect on a writable one.
void SipsSockEventProcess(fd_set *rd, fd_set *wr, fd_set *ex)
{
    for (int aid = 0; aid < served(); ++aid) {
        int fd = SipsAid[aid].fd;
        // Also keeps FD_ISSET from being called with -1.
        if (fd < 1)
            continue;
        if (FD_ISSET(fd, ex)) {
            SipsSockErrorHandle(aid, "socket exception happen!!!\n");
            continue;
        }
        if (FD_ISSET(fd, rd)) {
            int st = SipsAid[aid].state;
            int r = st == 1 ? SipsTcpConnectAfter(aid) : (st == 2 || st == 3) ? SipsTcpRecvSockData(aid) : 0;
            if (r < 0)
                continue;
        }
        // Descriptor and state are read again because the read branch may have changed them. A
        // socket both readable and writable finishes its connect above and is in state 2 here, so
        // the connect is not finished twice.
        fd = SipsAid[aid].fd;
        if (fd >= 1 && FD_ISSET(fd, wr) && SipsAid[aid].state == 1)
            SipsTcpConnectAfter(aid);
    }
}

// Sends what an earlier short or blocked send left behind. Links in their handshake are passed
// over; their output is sent as input arrives.
void SipsScanSend()
{
    for (int aid = 0; aid < served(); ++aid)
        if (tls_account(aid) && SipsAid[aid].pSsl && SipsAid[aid].fd >= 1 && SipsAid[aid].state == 3)
            send_data_to_tcp(aid);
}

// Encrypts one message and sends it. A result of 0 means it is encrypted but still queued, which
// SipsSendMsg counts as success.
int ssl_write(int aid, const char *data, int length)
{
    tlsSession_t *ssl = SipsAid[aid].pSsl;
    unsigned char *out;
    bool pending = tlsGetOutdata(ssl, &out) > 0;
    unsigned char *wb;
    int room = tlsGetWritebuf(ssl, &wb, static_cast<uint32_t>(length));
    // Also catches the error codes of tlsGetWritebuf, for example before the handshake is done,
    // since length is above 0.
    if (room < length)
        return TLS_ERR_MEM;
    std::memcpy(wb, data, static_cast<size_t>(length));
    if (tlsEncodeWritebuf(ssl, static_cast<uint32_t>(length)) < 0)
        return TLS_ERR_MEM;
    // Older output is only logged. The new record is placed behind it, so the order on the wire
    // holds.
    if (pending)
        zv_printf("sips: aid %d, ssl write -- Output buffer contains untransmitted data\n", aid);
    return send_data_to_tcp(aid);
}

int SipsScanTask()
{
    SipLinkScanLoop("SipsScan", SipsScanOnce);
}

int SipsProTask()
{
    OSS_SetThreadName("SipsPro");
    // No socket is served until the network reports ready.
    while (SipTransportNetReady() != 1)
        taskDelay(10);
    zv_printf("sips: SIP TLS ProTask Start...\n");
    for (;;)
        SipsProOnce(100);
    return 0;
}

// Prepares the module once; a repeated call returns 0 and changes nothing. With threads false the
// caller runs the passes itself through SipsScanOnce and SipsProOnce.
int start(bool threads)
{
    if (IniSIPSLibFlag)
        return 0;
    IniSIPSLibFlag = 1;
    std::memset(SipsAid, 0, sizeof SipsAid);
    for (int aid = 0; aid < SIPS_LINKS; ++aid) {
        // The memset left 0 here, but -1 is the value for no socket.
        SipsAid[aid].fd = -1;
        gState[aid] = 0;
        gLocalPort[aid] = 0;
        SipFrameReset(&gFrames[aid]);
    }
    std::memset(SipsSendMsgFailCounts, 0, sizeof SipsSendMsgFailCounts);
    std::memset(ScanSipsCounts, 0, sizeof ScanSipsCounts);
    std::memset(SACN_SIPS_INTERVAL, 0, sizeof SACN_SIPS_INTERVAL);
    if (tlsOpen() < 0) {
        zv_printf("sips: SslOpen fail \n");
        return -1;
    }
    // The result is not tested, so a device without a usable CA file still starts; sessions then
    // have no trusted certificates.
    CheckCAfile(kCAfile);
    SemSips = VOS_CreateMSem(0);
    if (SemSips == nullptr) {
        zv_printf("sips: fail to create SemSips !!!\n");
        return -1;
    }
    gSockets.clear();
    // The threads come last because they use the semaphore and socket sets made above. A thread
    // that cannot be created is logged and the result is still 0.
    if (threads) {
        zv_printf(VOS_CreateTask("tSipsScan", 30, 0, 20000, SipsScanTask) > 0
                      ? "sips: Start sips ScanTask OK!!!\n"
                      : "sips: Start sips ScanTask Fail!!!\n");
        zv_printf(VOS_CreateTask("tSipsPro", 30, 0, 20000, SipsProTask) > 0
                      ? "sips: Start sips ProTask OK!!!\n"
                      : "sips: Start sips ProTask Fail!!!\n");
    }
    return 0;
}

// Appends as much of part as fits in the summary, never half an entity.
void put(std::string &info, const std::string &part)
{
    // Cannot wrap below zero, as the summary is kept to 511 characters.
    size_t room = sizeof SipCAfileInfo - 1 - info.size();
    if (part.size() <= room) {
        info += part;
        return;
    }
    std::string cut = part.substr(0, room);
    // Looks for an entity the cut has split. With room for 5 characters, AT&amp;T is first cut to
    // AT&am; no semicolon follows the last ampersand, so only AT is added.
    size_t amp = cut.rfind('&');
    if (amp != std::string::npos && cut.find(';', amp) == std::string::npos)
        cut.resize(amp);
    info += cut;
}

// 23 and 24 are the ASN.1 tags of UTCTime and GeneralizedTime. Other types are copied as text, cut
// to the 64 bytes that out must hold.
void print_time(char *out, const char *text, int type)
{
    if (type == 23)
        sips::ASN1_UTCTIME_print(out, text);
    else if (type == 24)
        sips::ASN1_GENERALIZEDTIME_print(out, text);
    else
        std::snprintf(out, 64, "%s", text);
}

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Stops at the first character that is not a digit, the terminator included, so it does not read
// past the end of a short string.
bool digits(const char *s, int n)
{
    for (int i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Both characters must already be known to be digits: 47 gives 4 * 10 + 7.
int two(const char *s)
{
    return (s[0] - '0') * 10 + (s[1] - '0');
}

int bad_time(char *out)
{
    std::snprintf(out, 64, "Bad time value");
    return 0;
}

} // namespace

namespace sips
{

// Returns 1 for a readable time and 0 after writing the bad-value text. 250314093000Z becomes Mar
// 14 09:30:00 2025 GMT.
int ASN1_UTCTIME_print(char *out, const char *v)
{
    int n = static_cast<int>(std::strlen(v));
    if (n < 10 || !digits(v, 10))
        return bad_time(out);
    int y = two(v), M = two(v + 2);
    // The month is checked because it indexes kMonths; day, hour and minute are printed as they
    // come.
    if (M < 1 || M > 12)
        return bad_time(out);
    // Seconds may be missing and then count as 0.
    int s = n >= 12 && digits(v + 10, 2) ? two(v + 10) : 0;
    // Two-digit years below 50 belong to the 2000s: 49 gives 2049 and 50 gives 1950.
    std::snprintf(out, 64, "%s %2d %02d:%02d:%02d %d%s", kMonths[M - 1], two(v + 4), two(v + 6), two(v + 8),
                  s, y < 50 ? 2000 + y : 1900 + y, v[n - 1] == 'Z' ? " GMT" : "");
    return 1;
}

// Like the UTCTime printer, but with a four-digit year and an optional fraction:
// 20500102030405.25Z becomes Jan  2 03:04:05.25 2050 GMT.
int ASN1_GENERALIZEDTIME_print(char *out, const char *v)
{
    int n = static_cast<int>(std::strlen(v));
    if (n < 12 || !digits(v, 12))
        return bad_time(out);
    int y = two(v) * 100 + two(v + 2), M = two(v + 4);
    if (M < 1 || M > 12)
        return bad_time(out);
    // at marks where a fraction may begin: after the minutes, or after the seconds when they are
    // present.
    int s = 0, at = 12;
    if (n >= 14 && digits(v + 12, 2)) {
        s = two(v + 12);
        at = 14;
    }
    const char *frac = v + at;
    int flen = 0;
    if (frac[0] == '.') {
        flen = 1;
        while (frac[flen] >= '0' && frac[flen] <= '9')
            ++flen;
        // A dot with no digits behind it is left out of the output.
        if (flen == 1)
            flen = 0;
    }
    std::snprintf(out, 64, "%s %2d %02d:%02d:%02d%.*s %d%s", kMonths[M - 1], two(v + 6), two(v + 8),
                  two(v + 10), s, flen, frac, y, v[n - 1] == 'Z' ? " GMT" : "");
    return 1;
}

int ASN1_UTCTIME_to_Time_String(const char *)
{
    return 0;
}

} // namespace sips

int SipsOpen()
{
    return start(true);
}

int SipsStartForTest()
{
    return start(false);
}

int CheckCAfile(const char *path)
{
    // Cleared first, so a failure further down leaves no earlier result behind and later sessions
    // do not load the file.
    SipCAfileCheckOk = 0;
    std::memset(SipCAfileInfo, 0, sizeof SipCAfileInfo);
    if (path == nullptr)
        return -1;
    // The store passes the mapped path; the TLS layer maps device paths.
    std::string dev = path;
    std::string root = host::root();
    // Removes the device root, as the TLS layer adds it again. The slash in the comparison keeps a
    // directory whose name merely begins with the root's name from matching.
    if (!root.empty() && dev.compare(0, root.size() + 1, root + "/") == 0)
        dev = dev.substr(root.size());
    // This key set serves the check alone; each session loads the file into its own.
    tlsKeys_t *keys = nullptr;
    if (tlsNewKeys(&keys) < 0) {
        zv_printf("Check SipsCAfile: SSL library key init failure!!!\n");
        return -1;
    }
    int rc = tlsLoadRsaKeys(keys, nullptr, nullptr, nullptr, dev.c_str());
    if (rc < 0) {
        zv_printf("Check SipsCAfile: No certificate material loaded !!!\n");
        tlsDeleteKeys(keys);
        return rc;
    }
    tlsCaInfo_t ci;
    // Only the first certificate of the file is described, however many it holds.
    if (tlsKeysFirstCaInfo(keys, &ci) == 0) {
        // Same order as the name fields filled by dnFields in the TLS layer.
        static const char *const labels[TLS_DN_FIELDS] = {
            "country:", "state:", "locality:", "organization:", "orgUnit:", "commonName:"};
        zv_printf("\nSipsCAfile sip.pem check OK:\n");
        zv_printf("=======================================================\n");
        for (int i = 0; i < TLS_DN_FIELDS; ++i)
            zv_printf("issuer %-16s %s\n", labels[i], ci.issuer[i]);
        for (int i = 0; i < TLS_DN_FIELDS; ++i)
            zv_printf("subject %-15s %s\n", labels[i], ci.subject[i]);
        zv_printf("timeType:               %d\n", ci.notAfterType);
        char before[64], after[64];
        print_time(before, ci.notBefore, ci.notBeforeType);
        print_time(after, ci.notAfter, ci.notAfterType);
        zv_printf("not Before:             %s\n", before);
        zv_printf("not After:              %s\n", after);
        std::string info;
        put(info, "<B>TLS Certificates Information:</B><br><br>");
        // Names come from the certificate and are escaped, so their characters cannot turn into
        // markup on the web page.
        put(info, "<B>Issued To:</B> &nbsp;&nbsp;&nbsp; " + HtmlEscaped(ci.issuer[TLS_DN_COMMON_NAME]) +
                      "<br><br>");
        put(info, "<B>Issued By:</B> &nbsp;&nbsp;&nbsp; " + HtmlEscaped(ci.issuer[TLS_DN_ORG]) + "<br><br>");
        put(info, "<B>Expiration:</B> &nbsp;&nbsp; " + HtmlEscaped(after) + "<br><br><br>");
        put(info,
            "<tr><td width=180> &nbsp; </td><td><input name=\"DeleteCA\" value=\"Delete TLS Certificates "
            "File\" onclick=\"document.location='DeleteCA.htm'\" type=\"button\"></td></tr>");
        // No terminator is copied; put stops at 511 characters and the array was zeroed above, so
        // the last byte still ends the string.
        std::memcpy(SipCAfileInfo, info.data(), info.size());
        SipCAfileCheckOk = 1;
    }
    tlsDeleteKeys(keys);
    return 1;
}

// Decides for each TLS account whether to connect, wait or leave the link alone. Delays are
// counted in passes, not in units of time.
void SipsScanOnce()
{
    SipLinkLock lock(SemSips);
    for (int aid = 0; aid < served(); ++aid) {
        if (!tls_account(aid))
            continue;
        if (++ScanSipsCounts[aid] < SACN_SIPS_INTERVAL[aid])
            continue;
        ScanSipsCounts[aid] = 0;
        uint16_t &iv = SACN_SIPS_INTERVAL[aid];
        SipsAidStruct &l = SipsAid[aid];
        if (HasSipServerAddr(aid) != 1) {
            iv = 2;
        } else if (l.state == 0 || l.state == 1) {
            // Taken before the connect changes the state; it tells a repeated attempt from a first
            // one.
            bool again = l.state == 1;
            sips_connect_server(aid);
            // Set even when the connect failed at once, so the next check sees a repeat and
            // lengthens the delay.
            if (l.state != 2)
                set_state(aid, 1);
            l.tries = 0;
            // The first attempt waits 16 passes, the second 32, and the cap then holds it at 32.
            iv = again ? (iv * 2 > 32 ? 32 : uint16_t(iv * 2)) : 16;
        } else if (l.state == 2) {
            // Two checks of 32 passes each are granted to a handshake; the third one gives it up.
            if (l.tries < 2) {
                iv = 32;
                ++l.tries;
            } else {
                // The connect refuses a link in its handshake: it is marked
                // connecting and rebuilt at the next check.
                sips_connect_server(aid);
                set_state(aid, 1);
                iv = 16;
            }
        } else {
            // An established link is looked at on each pass, so a loss is noticed at the next one.
            iv = 1;
            l.tries = 0;
        }
    }
}

void SipsProOnce(int waitMs)
{
    SipLinkWait(SemSips, gSockets, waitMs, SipsSockEventProcess, SipsScanSend);
}

int SipsSendMsg(int aid, const char *text, int length)
{
    if (text == nullptr || length <= 0 || length > SIPS_MAX_SEND || aid < 0 || aid >= SIPS_LINKS) {
        zv_printf("sips: aid %d, !!!!!!SipsSendMsg fail: len %d !!!!!!\n", aid, length);
        return -1;
    }
    if (!IniSIPSLibFlag)
        return -1;
    // Held through the check and the write, so that a scan pass cannot replace the session between
    // them.
    SipLinkLock lock(SemSips);
    if (SipsAid[aid].pSsl == nullptr || SipsAid[aid].state != 3) {
        zv_printf("sips: aid %d, !!!!!!SipsSendMsg fail: TLS_STATE %d !!!!!!\n", aid, SipsAid[aid].state);
        return -1;
    }
    if (ssl_write(aid, text, length) >= 0) {
        SipsSendMsgFailCounts[aid] = 0;
        return 0;
    }
    zv_printf("sips: aid %d, !!!!!!SipsSendMsg fail!!!!!!\n", aid);
    // Two failures leave the link up; the third in a row closes it, and a later scan pass connects
    // again.
    if (++SipsSendMsgFailCounts[aid] >= 3) {
        SipsSendMsgFailCounts[aid] = 0;
        SipsSockErrorHandle(aid, "send fail 3 times!!!\n\n");
    }
    return -1;
}

int GetTLSConnectState(int aid)
{
    // An index out of range gives 0, the same answer as an idle link.
    return aid >= 0 && aid < SIPS_LINKS ? gState[aid].load(std::memory_order_relaxed) : 0;
}

int SipsGetAidLocalSipPort(int aid)
{
    // The state becomes 3 shortly before the port is stored, so a caller may briefly get 0 from a
    // link that has just come up.
    if (aid < 0 || aid >= SIPS_LINKS || gState[aid].load() != 3)
        return 0;
    return gLocalPort[aid].load();
}

// Undoes a start so that the next one runs in full. It frees the links without taking SemSips and
// then deletes it, so no other thread may be using them.
void SipsResetForTest()
{
    if (IniSIPSLibFlag) {
        for (int aid = 0; aid < SIPS_LINKS; ++aid)
            sips_free_all(aid);
        VOS_DeleteSem(SemSips);
        SemSips = nullptr;
    }
    gSockets.maxFd = 0;
    IniSIPSLibFlag = 0;
    SipCAfileCheckOk = 0;
    std::memset(SipCAfileInfo, 0, sizeof SipCAfileInfo);
}
