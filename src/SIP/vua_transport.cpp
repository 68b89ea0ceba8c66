// The core's UDP send and keep-alive, and the small transport helpers.
#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/vua.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "RTOS/midware/wyxudp.h"
#include "SIP/sip_pro.h"

// Sends the core's datagrams and keep-alives through the udp_send slot, which starts out as
// SipUdpSend, and answers small questions about a message's Via, its next host or a literal
// address. Both senders refresh the account's local address in the shared AccountInfo entry before
// sending. The protocol helpers look only at the first Via.
VuaHooks gVuaHooks{.udp_send = SipUdpSend};
HOOK_TABLE_REPORT(gVuaHooks);

namespace
{

// Must be tested before AccountInfo is indexed: server_of does no check of its own.
bool valid_aid(int aid)
{
    return aid >= 0 && aid < 8;
}

void server_of(int aid, uint32_t *ip, uint16_t *port)
{
    *ip = AccountInfo[aid].wSSIPAddr;
    *port = AccountInfo[aid].SSSipPort_Send != 0 ? AccountInfo[aid].SSSipPort_Send : 5060;
}

} // namespace

int _vua_sendto(char *data, int length, uint32_t dest, uint16_t port, int, int aid)
{
    if (!valid_aid(aid) || !data || length < 0)
        return -1;
    AccountInfoStruct &acc = AccountInfo[aid];
    acc.wLocalIPAddr = GetAccountWanIP(aid);
    EncryptSipPro(aid, data, length);
    // If either value is missing, both are replaced. A given dest with port 0 therefore goes to
    // the account's server, not to dest on a default port.
    if (dest == 0 || port == 0)
        server_of(aid, &dest, &port);
    if (!gVuaHooks.udp_send || gVuaHooks.udp_send(aid, acc.wLocalIPAddr, acc.LocalSipPort, dest, port, data,
                                                  static_cast<unsigned>(length)) != 0)
        return -1;
    return length & 0xFFFF;
}

void _vua_send_keep_alive(int aid)
{
    if (!valid_aid(aid))
        return;
    AccountInfoStruct &acc = AccountInfo[aid];
    acc.wLocalIPAddr = GetAccountWanIP(aid);
    if (CfgGetSipTransportType(aid) != 0)
        return;
    // Four bytes without a terminator, so sizeof gives exactly the length to send.
    static const char crlf[4] = {'\r', '\n', '\r', '\n'};
    uint32_t ip;
    uint16_t port;
    server_of(aid, &ip, &port);
    if (gVuaHooks.udp_send)
        gVuaHooks.udp_send(aid, acc.wLocalIPAddr, acc.LocalSipPort, ip, port, crlf, sizeof crlf);
}

// The result points into msg and is valid only as long as msg is.
const char *_vua_transport_protocol(vsip_message_t *msg)
{
    if (!msg)
        return nullptr;
    auto *via = static_cast<vsip_via_t *>(vsip_list_get(&msg->vias, 0));
    if (!via || via->protocol[0] == '\0')
        return nullptr;
    return via->protocol;
}

// Takes literal dotted IPv4 only and returns it in host byte order. 0 means a host name, null, or
// the all-zeros or all-ones address.
uint32_t vua_judge_addrinfo(const char *host)
{
    if (!host)
        return 0;
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1)
        return 0;
    const uint32_t v = ntohl(a.s_addr);
    return v == 0 || v == 0xFFFFFFFFu ? 0 : v;
}

int _vua_find_protocol(vsip_message_t *msg)
{
    const char *p = _vua_transport_protocol(msg);
    if (!p)
        return -1;
    if (vsip_strcasecmp(p, "UDP") == 0)
        return IPPROTO_UDP;
    if (vsip_strcasecmp(p, "TCP") == 0)
        return IPPROTO_TCP;
    return -1;
}

int vua_guess_ip_for_via(int, char *out)
{
    // out must hold 16 bytes: 15 for the longest dotted address and one for the terminator.
    if (out)
        std::snprintf(out, 16, "%s", AccountInfo[0].WanIP);
    return 0;
}

int _vua_get_srv_record(vsip_srv_record_t *, const char *, const char *)
{
    return -1;
}

int _vua_srv_lookup(vsip_transaction_t *, vsip_message_t *msg, vsip_srv_record_t *record)
{
    if (!msg || !record)
        return -1;
    const char *host = nullptr;
    const char *proto = _vua_transport_protocol(msg);
    if (MSG_IS_RESPONSE(msg)) {
        auto *via = static_cast<vsip_via_t *>(vsip_list_get(&msg->vias, 0));
        host = via ? via->host : nullptr;
    } else {
        vsip_route_t *route = nullptr;
        vsip_message_get_route(msg, 0, &route);
        vsip_uri_param_t *lr = nullptr;
        // With "lr" the Route host is the next hop; without it, the Request-URI already names that
        // hop.
        if (route && vsip_uri_param_get_byname(&route->url.url_params, "lr", &lr) == 0)
            host = route->url.host;
        else
            host = msg->req_uri.host;
    }
    if (!host || !host[0])
        return -1;
    return _vua_get_srv_record(record, host, proto ? proto : "UDP");
}

char *strdup_printf(const char *fmt, ...)
{
    size_t size = 100;
    for (;;) {
        auto *p = static_cast<char *>(vsip_malloc(size));
        if (!p)
            return nullptr;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(p, size, fmt, ap);
        va_end(ap);
        if (n < 0) {
            vsip_free(p);
            return nullptr;
        }
        // A text of 250 characters fails the first pass at 100 bytes and is printed again into
        // 251. The argument list is restarted on each pass because vsnprintf uses it up. The
        // caller frees the result.
        if (static_cast<size_t>(n) < size)
            return p;
        vsip_free(p);
        size = static_cast<size_t>(n) + 1;
    }
}

int setsockopt_ipv6only(int sock)
{
    int on = 1;
    return setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
}
