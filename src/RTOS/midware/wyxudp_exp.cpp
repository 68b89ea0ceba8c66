// The expansion-module link sockets: the check socket on the announce
// group, the announce send and the restart of both.
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/net_map.h"

int InitCheckExpUdp()
{
    const uint32_t group = 0xE0000301u; // 224.0.3.1
    NODE_INFO n{};
    n.SrcIpAddr = group;
    n.SrcPort = 10026;
    n.Event = UDP_EVENT_EXP_CHECK;
    n.Pno = 0xFFFF;
    n.bNetLayerID = 1;
    ExpCheckPos = GetValideUdpPos(&n);
    if (ExpCheckPos == 0)
        return -1;
    int s = host::net_udp_socket();
    if (s < 0) {
        int e = SocketError(ExpCheckPos);
        zv_printf("InitCheckExpUdp: init socket fail (pos=%d)!\n", ExpCheckPos);
        if (gWyxUdpHooks.ExpSocketErrorCheck)
            gWyxUdpHooks.ExpSocketErrorCheck(10026, e);
        return -1;
    }
    zv_printf("OK: Obtain Socket Despcritor sucessfully.\n");
    int one = 1;
    // SO_REUSEADDR takes effect only when set before the bind.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        ::close(s);
        return -1;
    }
    if (host::net_bind(s, group, 10026) != 0) {
        // errno is saved first because zv_printf may change it before the hook gets it.
        int e = errno;
        zv_printf("InitUdpBroSocket: Failed to bind Port %d.\n", 10026);
        if (gWyxUdpHooks.ExpSocketErrorCheck)
            gWyxUdpHooks.ExpSocketErrorCheck(10026, e);
        ::close(s);
        return -1;
    }
    zv_printf("InitUdpBroSocket: sucessed to bind Port %d.\n", 10026);
    if (host::net_join_group(s, group) != 0) {
        zv_printf("InitUdpBroSocket: Failed to setsockopt Port %d.\n", 10026);
        ::close(s);
        return -1;
    }
    // Up to here a failure closes s; from here the socket belongs to the table row and is closed
    // through CloseUdpSocket.
    WyxUdpSetRowSocket(ExpCheckPos, s);
    return s;
}

int ExpUdpSocketSend(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
                     unsigned length)
{
    int s = host::net_udp_socket();
    if (s < 0)
        return -1;
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        SocketError(255);
        zv_printf("Exp UdpSocketSend: setsocketopt SO_BROADCAST fail!\n");
        ::close(s);
        return -1;
    }
    if (host::net_bind(s, srcIp, srcPort) != 0) {
        ::close(s);
        return -1;
    }
    // The value one serves again as the "on" argument. A full send buffer now fails the send
    // instead of blocking it.
    if (ioctl(s, FIONBIO, &one) != 0) {
        zv_printf("Exp UdpSocketSend: ioctl FIONBIO fail!\n");
        ::close(s);
        return -1;
    }
    uint16_t n = static_cast<uint16_t>(length);
    if (host::net_sendto(s, data, n, MSG_NOSIGNAL, dstIp, dstPort) != n) {
        ::close(s);
        zv_printf("Exp Udp MCast Send Fail\n");
        return -1;
    }
    // The announce text has no terminator of its own.
    zv_printf("Exp_M MCast Send :%.*s\n\n", static_cast<int>(n), static_cast<const char *>(data));
    if (gWyxUdpHooks.ExpAnnounceSent)
        gWyxUdpHooks.ExpAnnounceSent();
    taskDelay(30);
    ::close(s);
    return 0;
}

int send_exp_mcast()
{
    const WyxUdpHooks &h = gWyxUdpHooks;
    uint32_t src = h.GetIpAddrOfEth03682ForExp ? h.GetIpAddrOfEth03682ForExp() : 0;
    const uint32_t dst = 0xE0000201u;
    // Checked before the buffer is taken, so this early return has nothing to give back.
    if (h.ExpRebootPending && h.ExpRebootPending())
        return -1;
    char *buf = static_cast<char *>(GetMCB(1024));
    if (buf == nullptr)
        return -1;
    int len =
        std::snprintf(buf, 1024, "EXP_NOTIFY\nVersion:%s\nFrom:<0x%x> port:<%d>\nTo:<0x%x> port:<%d>\n\r\n",
                      "v3.0", src, 10024, dst, 10024);
    if (h.SetExpansionDownLink)
        h.SetExpansionDownLink(0);
    if (h.ExpDownlinkClosed)
        h.ExpDownlinkClosed();
    // The hook gives seconds and taskDelay counts 10 ms ticks: 2 seconds become 200 ticks. The
    // wait lies between closing the downlink and the announce.
    int delay = h.ExpTakeCloseDownlinkDelay ? h.ExpTakeCloseDownlinkDelay() : 0;
    if (delay > 0)
        taskDelay(delay * 100);
    int rc = ExpUdpSocketSend(src, 10024, dst, 10024, buf, static_cast<unsigned>(len));
    RetMCB(buf);
    return rc;
}

int ExpSocketRestart()
{
    zv_printf("====restart ExpKeyPos socket!!!======\n");
    CloseUdpSocket(ExpKeyPos);
    ExpKeyUdpFlag = 0;
    if (gWyxUdpHooks.InitExpTransUdp)
        gWyxUdpHooks.InitExpTransUdp();
    // InitCheckExpUdp overwrites ExpCheckPos, so the old row must be closed while its number is
    // still known.
    CloseUdpSocket(ExpCheckPos);
    InitCheckExpUdp();
    return 0;
}
