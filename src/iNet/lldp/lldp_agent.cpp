// The agent's thread: the raw socket on the first "eth0..." interface, the
// frame it announces (built once per initialisation), and the switch's
// frames, whose voice policy sets the voice VLAN and priority.
#include "iNet/lldp/lldp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_network.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_task.h"

LldpHooks gLldpHooks;
HOOK_TABLE_REPORT(gLldpHooks);
lldp_port g_lldp_port;

namespace
{

// Two 6-byte MAC addresses and the 2-byte ethertype; the first TLV starts right behind them.
constexpr size_t kEthHeader = 14;

// Pass state of the thread loop.
struct {
    // WAN address in host byte order as of the last initialisation attempt, whether or not that
    // attempt succeeded.
    uint32_t wan = 0;
    // Passes since the last transmission, not seconds: a received frame ends a pass early.
    unsigned count = 0;
} s_loop;

// Clears the name field and copies at most 15 characters, so the name handed to the kernel is
// terminated. The caller can reuse one ifreq for several requests because the name is written
// afresh for each.
int ifreq_call(int fd, unsigned long request, ifreq *req, const char *name)
{
    std::memset(req->ifr_name, 0, sizeof req->ifr_name);
    std::memcpy(req->ifr_name, name, strnlen(name, sizeof req->ifr_name - 1));
    return ioctl(fd, request, req);
}

// Relies on is_voice_policy having accepted the TLV, as bytes 5 to 7 are read without a length
// check. Example: 40 C9 6E has the tagged bit set, VLAN 0xC9 >> 1 = 100 and priority (1 << 2) |
// (0x6E >> 6) = 5. The low six bits of the third byte are not used.
void apply_voice_policy(const lldp_tlv *tlv)
{
    const uint8_t *p = tlv->info_string + 5;
    if ((p[0] & 0x80) != 0 || (p[0] & 0x40) == 0)
        return; // unknown policy, or untagged
    const unsigned vlan = static_cast<unsigned>(p[0] & 0x1F) << 7 | p[1] >> 1;
    const unsigned priority = static_cast<unsigned>(p[1] & 0x01) << 2 | p[2] >> 6;
    // A switch repeats its announcement periodically. Without this comparison each repeat would
    // store the same settings and raise the restart notice again.
    if (vlan == CfgGetVoipVlanId() && priority == CfgGetVoipL2Pri())
        return;
    CfgSetVoipVlanId(vlan);
    CfgSetVoipL2Pri(priority);
    if (gLldpHooks.DeviceRebootNote != nullptr)
        gLldpHooks.DeviceRebootNote(static_cast<int>(priority));
}

bool is_voice_policy(const lldp_tlv *tlv)
{
    // The policy's three bytes follow the application type: a shorter TLV
    // holds none of them.
    static const uint8_t kMed[3] = {0x00, 0x12, 0xBB};
    // The length test must stay ahead of the memcmp and the index reads: a zero-length TLV has a
    // null info_string.
    return tlv->type == ORG_SPECIFIC_TLV && tlv->length >= 8 && std::memcmp(tlv->info_string, kMed, 3) == 0 &&
           tlv->info_string[3] == 2 && tlv->info_string[4] == 1;
}

} // namespace

// Returns 0 when the port is ready, otherwise a negative value with the record possibly half
// filled. The caller must then run lldp_port_release, which closes the socket and frees whichever
// buffer was obtained.
int socketInitializeLLDP(lldp_port *port)
{
    // Runs only while if_index is 0, so the record has to be cleared before a new search. The
    // match is on the first four characters: of "eth0" and "eth0.2" the one with the lower index
    // is taken.
    for (int i = 1; i <= 253 && port->if_index == 0; ++i) {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(static_cast<unsigned>(i), name) != nullptr && std::strncmp(name, "eth0", 4) == 0) {
            port->if_index = i;
            std::memcpy(port->if_name, name, sizeof port->if_name - 1);
        }
    }
    if (port->if_index == 0)
        return -1;
    // The protocol is given in network byte order and makes the kernel deliver just LLDP frames to
    // this socket; the bind below narrows that to the one interface.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(LLDP_ETHERTYPE));
    if (fd < 0)
        return -1;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(LLDP_ETHERTYPE);
    sll.sll_ifindex = port->if_index;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
        ::close(fd);
        return -1;
    }
    // Stored before the remaining steps, so that a later failure leaves the descriptor where
    // lldp_port_release finds it.
    port->socket = fd;
    port->portEnabled = 1;
    ifreq req{};
    if (ifreq_call(fd, SIOCGIFFLAGS, &req, port->if_name) < 0) {
        zv_printf("Can't get flags for interface '%s' in %s():%d!\n", port->if_name, "socketInitializeLLDP",
                  __LINE__);
    } else if ((req.ifr_flags & IFF_UP) == 0) {
        zv_printf("Interface '%s' is down. portEnabled = 0.\n", port->if_name);
        port->portEnabled = 0;
    }
    // LLDP frames go to a multicast address, which the interface may filter out unless it accepts
    // all multicast. The flags are read first and written back with one bit added, so the others
    // keep their values. A failure here is logged at most and does not stop the initialisation.
    if (ifreq_call(fd, SIOCGIFFLAGS, &req, port->if_name) == 0) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_ALLMULTI);
        if (ioctl(fd, SIOCSIFFLAGS, &req) < 0)
            zv_printf("Can't set flags for interface '%s' in %s():%d!\n", port->if_name,
                      "socketInitializeLLDP", __LINE__);
    }
    const int rc = ifreq_call(fd, SIOCGIFMTU, &req, port->if_name);
    if (rc < 0) {
        zv_printf("Can't determine MTU for interface '%s' in %s():%d!\n", port->if_name,
                  "socketInitializeLLDP", __LINE__);
        return rc;
    }
    port->mtu = req.ifr_mtu > 64 ? req.ifr_mtu : 64;
    port->rx.frame = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(port->mtu)));
    // Two bytes smaller than the receive buffer; mibConstrInfoLLDPDU computes its room with the
    // same subtraction, so the two must change together. An MTU of 1500 gives 1498 bytes.
    port->tx.frame = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(port->mtu) - 2));
    if (port->rx.frame == nullptr || port->tx.frame == nullptr)
        return -1;
    const uint32_t wan = htonl(static_cast<uint32_t>(CfgGetWanIP()));
    std::memcpy(port->source_ipaddr, &wan, 4);
    if (ifreq_call(fd, SIOCGIFHWADDR, &req, port->if_name) == 0)
        std::memcpy(port->source_mac, req.ifr_hwaddr.sa_data, 6);
    return 0;
}

// Needs the addresses, the MTU and txTTL already set in the port, since the TLVs copy them. A
// sendsize left at 0 tells lldp_write that there is no frame to send.
void mibConstrInfoLLDPDU(lldp_port *port)
{
    uint8_t *frame = port->tx.frame;
    const size_t room = port->mtu > 2 ? static_cast<size_t>(port->mtu) - 2 : 0;
    port->tx.sendsize = 0;
    if (frame == nullptr || room < LLDP_MIN_FRAME)
        return;
    std::memset(frame, 0, room);
    std::memcpy(frame, LLDP_MULTICAST, 6);
    std::memcpy(frame + 6, port->source_mac, 6);
    frame[12] = LLDP_ETHERTYPE >> 8;
    frame[13] = LLDP_ETHERTYPE & 0xFF;
    // The order here is the order on the wire. The end TLV must stay last, because a receiver
    // stops reading there.
    lldp_tlv *(*const plain[])() = {create_system_name_tlv,
                                    create_system_description_tlv,
                                    create_system_capabilities_tlv,
                                    create_port_description_tlv,
                                    create_mac_phy_tlv,
                                    create_med_capabilities_tlv,
                                    create_med_network_policy_tlv,
                                    create_med_power_tlv,
                                    create_med_firmware_tlv,
                                    create_med_serial_tlv,
                                    create_med_manufacturer_tlv,
                                    create_med_model_tlv,
                                    create_med_asset_tlv,
                                    create_end_of_lldpdu_tlv};
    lldp_tlv_list *list = nullptr;
    // Chassis ID, port ID and TTL must come first and in this order; rxProcessFrame makes the same
    // demand of received frames.
    list = add_tlv(create_chassis_id_tlv(port), list);
    list = add_tlv(create_port_id_tlv(port), list);
    list = add_tlv(create_ttl_tlv(port), list);
    for (auto make : plain)
        list = add_tlv(make(), list);
    size_t at = kEthHeader;
    for (lldp_tlv_list *n = list; n != nullptr; n = n->next) {
        lldp_flat_tlv *flat = flatten_tlv(n->tlv);
        // A constructor that failed left a null TLV in its node, for which flatten_tlv returns
        // null; it is skipped like one that does not fit. Otherwise the offset moves by header
        // plus value: the 8-byte chassis TLV takes it from 14 to 22.
        if (flat != nullptr && at + flat->size <= room) {
            std::memcpy(frame + at, flat->tlv, flat->size);
            at += flat->size;
        }
        destroy_flattened_tlv(&flat);
    }
    destroy_tlv_list(&list);
    // A short frame is padded up to 64 bytes with the zeros written by the memset above; the check
    // on room ensures that the buffer holds that many.
    port->tx.sendsize = at < LLDP_MIN_FRAME ? LLDP_MIN_FRAME : at;
}

// Returns the number of bytes sent, or -1 when there is no socket or frame or the send fails.
int lldp_write(lldp_port *port)
{
    if (port->socket <= 0 || port->tx.frame == nullptr || port->tx.sendsize == 0)
        return -1;
    return static_cast<int>(::send(port->socket, port->tx.frame, port->tx.sendsize, 0));
}

int lldp_read(lldp_port *port)
{
    // Does not block even if the frame that woke select is gone by now; the call then fails with
    // EAGAIN. The limit is the size of rx.frame.
    const ssize_t n = ::recv(port->socket, port->rx.frame, static_cast<size_t>(port->mtu), MSG_DONTWAIT);
    // Set to 0 on failure, so the size of an earlier frame is not left behind.
    port->rx.recvsize = n > 0 ? static_cast<size_t>(n) : 0;
    return static_cast<int>(n);
}

// Walks the TLVs of the frame in rx.frame and returns the number of errors counted, 0 for none.
// Each TLV is copied into its own buffer, which is destroyed before the next one is read.
int rxProcessFrame(lldp_port *port)
{
    int errors = 0;
    const uint8_t *frame = port->rx.frame;
    const size_t size = port->rx.recvsize;
    if (frame == nullptr || size < kEthHeader) {
        zv_printf("[ERROR] Offset is larger than received frame!");
        return 1;
    }
    if (std::memcmp(frame, LLDP_MULTICAST, 6) != 0) {
        zv_printf("[ERROR] This frame is incorrectly addressed to: ");
        zv_printf("%02x:%02x:%02x:%02x:%02x:%02x\n", frame[0], frame[1], frame[2], frame[3], frame[4],
                  frame[5]);
        ++errors;
    }
    const unsigned ethertype = static_cast<unsigned>(frame[12]) << 8 | frame[13];
    if (ethertype != LLDP_ETHERTYPE) {
        zv_printf("[ERROR] This frame has an incorrect ethertype of: '%x'.\n", ethertype);
        ++errors;
    }
    if (errors == 0)
        ++port->rx.statsFramesInTotal;
    size_t offset = kEthHeader;
    for (int number = 1;; ++number) {
        // The subtraction cannot wrap: the size was checked against the Ethernet header, and each
        // advance of offset was checked against the size.
        if (size - offset < 2) {
            zv_printf("[ERROR] Offset is larger than received frame!");
            ++errors;
            break;
        }
        // Seven bits of type, then nine of length: 0xFE08 is type 127 with 8 bytes of value, the
        // shortest TLV that can hold a voice policy.
        const unsigned header = static_cast<unsigned>(frame[offset]) << 8 | frame[offset + 1];
        const uint8_t type = static_cast<uint8_t>(header >> 9);
        const uint16_t length = static_cast<uint16_t>(header & 0x1FF);
        // The three mandatory TLVs have types 1, 2 and 3, so position and type must be equal.
        if (number <= 3 && type != number) {
            zv_printf("[ERROR] TLV number %d should have tlv_type %d, but is actually %d\n", number, number,
                      type);
            zv_printf(
                "[ERROR] statsFramesDiscardedTotal and statsFramesInErrorsTotal will be incremented as per "
                "802.1AB 10.3.2\n");
            ++port->rx.statsFramesDiscardedTotal;
            ++port->rx.statsFramesInErrorsTotal;
            ++errors;
        }
        // Must precede the copy below. With offset 60, length 10 and size 64 the TLV would end at
        // 72, and the log reports 8 bytes too long.
        if (offset + 2 + length > size) {
            zv_printf("[ERROR] Received a bad TLV:  %d bytes too long!  Frame will be skipped.\n",
                      static_cast<int>(offset + 2 + length - size));
            ++errors;
            break;
        }
        lldp_tlv *tlv = create_lldp_tlv(type, length);
        if (tlv == nullptr) {
            zv_printf("[ERROR] Unable to malloc buffer in %s() at line: %d!\n", "rxProcessFrame", 1151);
            break;
        }
        if (length != 0)
            std::memcpy(tlv->info_string, frame + offset + 2, length);
        if (is_voice_policy(tlv))
            apply_voice_policy(tlv);
        destroy_tlv(&tlv);
        // Even an empty TLV advances by its two header bytes, so the loop always comes to an end.
        offset += 2u + length;
        if (type == END_OF_LLDPDU_TLV)
            break;
    }
    if (errors != 0)
        zv_printf("[WARNING] This frame had %d errors!\n", errors);
    return errors;
}

// Works on a partly initialised port too, as free accepts null. Resetting the record also returns
// if_index to 0, which lets the next initialisation search for the interface again.
void lldp_port_release(lldp_port *port)
{
    if (port->socket > 0)
        ::close(port->socket);
    std::free(port->rx.frame);
    std::free(port->tx.frame);
    *port = lldp_port{};
}

void lldpc_pass(lldp_port *port)
{
    if (CfgGetLldpEnable() != 1) {
        // Just the socket goes here; the buffers stay until the agent is enabled again. The next
        // enabled pass then finds socket 0 and releases the port before it initialises it.
        if (port->socket > 0) {
            ::close(port->socket);
            port->socket = 0;
            zv_printf("Close lldp socket !\n");
        }
        taskDelay(500);
        return;
    }
    const uint32_t wan = static_cast<uint32_t>(CfgGetWanIP());
    // Addresses 0 and 0xFFFFFFFF do not count as a change, so losing the address leaves an open
    // socket and its frame as they are. A missing socket forces initialisation whatever the
    // address.
    if ((wan != s_loop.wan && wan != 0 && wan != 0xFFFFFFFFu) || port->socket <= 0) {
        lldp_port_release(port);
        if (socketInitializeLLDP(port) == 0) {
            // Set after the release, which clears it, and before the frame is built, which copies
            // it into the TTL TLV.
            port->tx.txTTL = CfgGetLldpInterval();
            mibConstrInfoLLDPDU(port);
        } else {
            lldp_port_release(port); // the next pass tries again
        }
        s_loop.wan = wan;
    }
    if (port->socket <= 0) {
        taskDelay(100);
        return;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(port->socket, &readable);
    // This wait paces the loop: without traffic a pass takes about a second, so an interval of 30
    // sends roughly every 30 seconds.
    timeval tv{1, 0};
    if (::select(port->socket + 1, &readable, nullptr, nullptr, &tv) > 0) {
        const int n = lldp_read(port);
        if (n > 0) {
            rxProcessFrame(port);
            std::memset(port->rx.frame, 0, port->rx.recvsize);
        } else if (n < 0 && errno != EAGAIN && errno != ENETDOWN) {
            // A frame that has vanished and an interface that is down are passed over silently.
            // The code is saved first because later calls may change errno.
            const int e = errno;
            zv_printf("Error: (%d) : %s (%s:%d)\n", e, std::strerror(e), "lldpc_main", 1465);
        }
    }
    if (++s_loop.count >= CfgGetLldpInterval()) {
        s_loop.count = 0;
        port->tx.txTTL = CfgGetLldpInterval();
        lldp_write(port);
    }
}

void lldpc_main()
{
    OSS_SetThreadName("LLDP_Pro");
    g_lldp_port = lldp_port{};
    s_loop = {};
    for (;;)
        lldpc_pass(&g_lldp_port);
}
