// SIP plug-and-play. The exchange's socket shares port 5060 with the SIP
// socket (SO_REUSEADDR) and never hears its own multicast: it is bound to
// the device's unicast address and multicast loop is off. Responses are sent
// without waiting for a reply, so one received message gets one response.
#include "SIP/sip_mcast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "Cfg/CfgProduct.h"
#include "Cfg/cfg_network.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/net_map.h"
#include "iNet/ip/net_ip.h"

// Asks a provisioning service on the multicast group for a configuration URL and keeps the one it
// is given. The request goes out through SipUdpSocketSend, which waits and hands one reply to
// RecSipMcastCallBack; that copies the reply's headers, stores the URL and answers through
// send_Notify_response, which sends again but does not wait. Headers and URL are pool buffers in
// unlocked globals: the headers last for one exchange, the URL until the next NOTIFY takes its
// place.
char *mcast_Via_Ptr;
char *mcast_From_Ptr;
char *mcast_To_Ptr;
char *mcast_CallID_Ptr;
char *mcast_CSeq_Ptr;
char *mcast_server_url;

namespace
{

constexpr uint32_t kGroup = 0xE000014B; // 224.0.1.75
constexpr uint16_t kPort = 5060;
constexpr unsigned kMsgBuf = 1024;

// Runs parallel to kHeaderNames, so both must keep the same order. Via has to stay at index 0,
// because RecSipMcastCallBack gives that index its rport handling.
char **const kHeaderPtrs[5] = {&mcast_Via_Ptr, &mcast_From_Ptr, &mcast_To_Ptr, &mcast_CallID_Ptr,
                               &mcast_CSeq_Ptr};
const char *const kHeaderNames[5] = {"Via", "From", "To", "Call-ID", "CSeq"};

// Callers must give at least 32 bytes, the size the fallback is written with.
void version(char *out)
{
    if (gCfgProductServices.GetVersionStr == nullptr || gCfgProductServices.GetVersionStr(out, 1) != 0 ||
        !out[0])
        std::snprintf(out, 32, "0.0.0.1");
}

// A failed read gives an empty string, which RecSipMcastCallBack takes as a reason to refuse the
// message.
void mac(char *out)
{
    if (GetCfgFileMacStr(out) != 0)
        out[0] = '\0';
}

// A copy of text in a zero-filled pool buffer of its length + 16.
char *keep(std::string_view text)
{
    // memcpy adds no terminator; the 16 spare zero bytes end the copy as a C string. A reply read
    // here has at most 1023 bytes, so its length fits WORD16.
    char *p = static_cast<char *>(GetMCB(static_cast<WORD16>(text.size() + 16)));
    if (p)
        std::memcpy(p, text.data(), text.size());
    return p;
}

// Nulls each pointer after returning its buffer, so calling it again, as happens after a handled
// NOTIFY, does nothing.
void forget_headers()
{
    for (char **p : kHeaderPtrs) {
        if (*p)
            RetMCB(*p);
        *p = nullptr;
    }
}

// Appends one line and its CR LF at len and moves len on. All four strings go to snprintf, which
// ignores those the format does not use. An empty format writes only CR LF, the blank line that
// ends the headers.
void put(char *buf, unsigned &len, const char *fmt, const char *a = "", const char *b = "",
         const char *c = "", const char *d = "")
{
    if (len >= kMsgBuf)
        return;
    int n = std::snprintf(buf + len, kMsgBuf - len, fmt, a, b, c, d);
    // snprintf reports the length it wanted, not what fitted, so len is held at 1023. With len
    // 1000 and a 50-character line, len becomes 1023 and the CR LF below is left out.
    if (n > 0)
        len = len + unsigned(n) < kMsgBuf ? len + unsigned(n) : kMsgBuf - 1;
    if (len + 2 < kMsgBuf) {
        buf[len++] = '\r';
        buf[len++] = '\n';
    }
}

void user_agent(char *buf, unsigned &len)
{
    char ver[32];
    version(ver);
    put(buf, len, "User-Agent: %s%s %s", DeviceTypeStr, OEMTypeStr, ver);
}

} // namespace

// Clears the pointers without returning their buffers, so it belongs before the first exchange or
// after the buffers have gone back.
void mem_ini_sip_mcast()
{
    for (char **p : kHeaderPtrs)
        *p = nullptr;
    mcast_server_url = nullptr;
}

void send_subscribe_mcast()
{
    char *buf = static_cast<char *>(GetMCB(kMsgBuf));
    if (buf == nullptr)
        return;
    char m[16], ver[32];
    mac(m);
    version(ver);
    const char *own = CfgGetWanIPStr();
    unsigned len = 0;
    put(buf, len, "SUBSCRIBE sip:MAC%s@224.0.1.75 SIP/2.0", m);
    put(buf, len, "Via: SIP/2.0/UDP %s:5060;branch=z9hG4bK1820698314", own);
    put(buf, len, "From: <sip:MAC%s@224.0.1.75>;tag=1969758766", m);
    put(buf, len, "To: <sip:MAC%s@224.0.1.75>", m);
    put(buf, len, "Call-ID: 1614498688@%s", own);
    put(buf, len, "CSeq: 20 SUBSCRIBE");
    put(buf, len, "Contact: <sip:MAC%s@%s:5060>", m, own);
    put(buf, len, "Max-Forwards: 70");
    user_agent(buf, len);
    put(buf, len, "Expires: 0");
    put(buf, len, "Event: ua-profile;profile-type=\"device\";vendor=\"%s\";model=\"%s%s\";version=\"%s\"",
        CompanyStr, DeviceTypeStr, OEMTypeStr, ver);
    put(buf, len, "Accept: application/url");
    put(buf, len, "Content-Length: 0");
    put(buf, len, "");
    // Waits by default, so a NOTIFY has been read, stored and answered by the time this returns.
    SipUdpSocketSend(CfgGetWanIP(), kPort, kGroup, kPort, buf, int(len));
    forget_headers();
    RetMCB(buf);
}

int SipUdpSocketSend(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const char *data,
                     int length, bool wait)
{
    int s = host::net_udp_socket();
    if (s < 0)
        return -1;
    int on = 1, off = 0;
    // Must be set before the bind to count for it. The answer to a NOTIFY also needs it: its
    // socket binds the same address and port while the waiting socket is still open.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        zv_printf("Sip UdpSocketSend: init setsocketopt SO_REUSEADDR fail!\n");
        close(s);
        return -1;
    }
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        zv_printf("Sip UdpSocketSend: setsocketopt SO_BROADCAST fail!\n");
        close(s);
        return -1;
    }
    // Our own multicast must not come back to us as a reply.
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
    if (host::net_bind(s, srcIp, srcPort) < 0) {
        close(s);
        return -1;
    }
    // Non-blocking, so the single read after the delay fails at once when nothing has come.
    if (ioctl(s, FIONBIO, &on) < 0) {
        zv_printf("Sip UdpSocketSend: ioctl FIONBIO fail!\n");
        close(s);
        return -1;
    }
    if (host::net_sendto(s, data, size_t(length), 0, dstIp, dstPort) < 0) {
        zv_printf("Sip Udp MCast Send Fail\n");
        close(s);
        return -1;
    }
    zv_printf("Sip Udp MCast Send Sucessful:\n\n%s\n", data);
    // The response to a NOTIFY leaves here; without this exit, answering would wait for and handle
    // another message inside the callback.
    if (!wait) {
        close(s);
        return 0;
    }
    char *rx = static_cast<char *>(GetMCB(kMsgBuf));
    if (rx == nullptr) {
        close(s);
        return -1;
    }
    taskDelay(30);
    uint32_t from;
    uint16_t port;
    // One byte of the buffer is kept back for the terminator written at rx[n].
    ssize_t n = host::net_recvfrom(s, rx, kMsgBuf - 1, 0, &from, &port);
    int rc = -1;
    if (n <= 0) {
        zv_printf("Sip Udp MCast Recv Fail\n");
    } else {
        rx[n] = '\0';
        zv_printf("Sip Udp MCast Recv Sucessful\n");
        zv_printf("Sip Udp MCast Recv:\n\n%s\n", rx);
        // The callback's result is not used: a reply it refuses still counts as handled and gives
        // 0.
        RecSipMcastCallBack(rx, int(n));
        rc = 0;
    }
    RetMCB(rx);
    close(s);
    return rc;
}

int RecSipMcastCallBack(const char *payload, int length)
{
    std::string_view p(payload, size_t(length));
    char m[16];
    mac(m);
    // The empty test is needed because searching for an empty string succeeds in any text. The
    // match is case-sensitive and covers the whole message.
    if (!m[0] || p.find(m) == std::string_view::npos) {
        send_Notify_response(404);
        return -1;
    }
    if (p.find("SUBSCRIBE") != std::string_view::npos) {
        send_Notify_response(404);
        return 0;
    }
    if (p.find("NOTIFY") == std::string_view::npos)
        return 0;
    forget_headers();
    // The last URL goes with the NOTIFY that replaces it (never kept as a
    // lost buffer).
    if (mcast_server_url)
        RetMCB(mcast_server_url);
    mcast_server_url = nullptr;
    for (int i = 0; i < 5; ++i) {
        size_t at = p.find(kHeaderNames[i]);
        if (at == std::string_view::npos)
            continue;
        size_t end = p.find("\r\n", at);
        std::string_view line = p.substr(at, end == std::string_view::npos ? p.size() - at : end - at);
        if (i == 0) {
            size_t rport = line.find("rport");
            // Fewer than 7 characters from "rport" to the line's end means it has no value, so
            // "=5060" is added. A line of 24 characters with rport at 19 leaves 5 and is
            // rewritten; "rport=5062" leaves 10 and is copied as it is.
            if (rport != std::string_view::npos && line.size() - rport < 7) {
                char *v = static_cast<char *>(GetMCB(static_cast<WORD16>(rport + 5 + 16)));
                if (v) {
                    std::memcpy(v, line.data(), rport + 5);
                    std::memcpy(v + rport + 5, "=5060", 5);
                }
                mcast_Via_Ptr = v;
                continue;
            }
        }
        *kHeaderPtrs[i] = keep(line);
    }
    size_t cl = p.find("Content-Length");
    if (cl == std::string_view::npos) {
        send_Notify_response(404);
    } else {
        size_t body = p.find("\r\n", cl);
        // The URL is whatever follows the Content-Length line once line ends and spaces are
        // skipped, up to the end of the datagram; the length given in the header is not used.
        body = body == std::string_view::npos ? p.size() : body;
        while (body < p.size() && (p[body] == '\r' || p[body] == '\n' || p[body] == ' '))
            ++body;
        std::string_view url = p.substr(body);
        if (url.size() < 7) {
            send_Notify_response(404);
        } else if ((mcast_server_url = keep(url)) == nullptr) {
            send_Notify_response(500);
        } else {
            zv_printf("%s\n", mcast_server_url);
            send_Notify_response(200);
        }
    }
    forget_headers();
    return 0;
}

void send_Notify_response(int status)
{
    char *buf = static_cast<char *>(GetMCB(kMsgBuf));
    if (buf == nullptr)
        return;
    unsigned len = 0;
    put(buf, len,
        status == 404   ? "SIP/2.0 404 Not Found"
        : status == 500 ? "SIP/2.0 500 Server Error"
                        : "SIP/2.0 200 OK");
    // Received header lines go in as arguments, not as the format, so a percent sign in them is
    // plain text. Headers the NOTIFY lacked are null and left out.
    for (char **h : kHeaderPtrs)
        if (*h)
            put(buf, len, "%s", *h);
    user_agent(buf, len);
    put(buf, len, "Content-Length: 0");
    put(buf, len, "");
    SipUdpSocketSend(CfgGetWanIP(), kPort, kGroup, kPort, buf, int(len), false);
    RetMCB(buf);
}

void SipMcastResetForTest()
{
    forget_headers();
    if (mcast_server_url)
        RetMCB(mcast_server_url);
    mem_ini_sip_mcast();
}
