// Files of the link's client programs and the WAN access rules.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BSP/cfgfile/BspCfgFile.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_network.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "iNet/client/client.h"
#include "iNet/ip/net_ip.h"

namespace
{

// Last applied ICMP and HTTP settings; 15 so that the first call applies.
uint8_t last_icmp = 15;
uint8_t last_http = 15;

// A value the quoted files can hold: set, without quote or line break.
bool Quotable(const char *v)
{
    return v != nullptr && v[0] != '\0' && std::strpbrk(v, "\"\r\n") == nullptr;
}

// Text of a fixed-size settings field; strnlen stops at the array's end, so a field filled to its
// last byte without a NUL is still read correctly.
std::string Fixed(const char *field, std::size_t size)
{
    return std::string(field, strnlen(field, size));
}

std::string HostDotted(uint32_t addr)
{
    in_addr a{};
    a.s_addr = htonl(addr);
    char text[16] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

void NetFilesResetForTest()
{
    last_icmp = 15;
    last_http = 15;
}

void SetPPPoEConfig()
{
    std::string user = Fixed(CfgBuffer.PPPoEUserID, sizeof CfgBuffer.PPPoEUserID);
    std::string pass = Fixed(CfgBuffer.PPPoEPassword, sizeof CfgBuffer.PPPoEPassword);
    // With either half unset the file stays as it was; it is neither emptied nor removed.
    if (user.empty() || pass.empty())
        return;
    // A quote or line break would end the entry early and start another.
    if (!Quotable(user.c_str()) || !Quotable(pass.c_str()))
        return;
    // One chap-secrets entry: client, server, secret. The "*" lets the secret serve for a server
    // of any name.
    std::string text = "\"" + user + "\" * \"" + pass + "\"\n";
    if (BspReplaceFile("/zvcfg/chap-secrets", text.data(), text.size()) != 0)
        zv_printf("[%s]Unknow problem for creating /zvcfg/chap-secrets.\n", "SetPPPoEConfig");
}

void Set802_1XConfig()
{
    std::string id = Fixed(CfgBuffer.L_802_1x_ID, sizeof CfgBuffer.L_802_1x_ID);
    std::string pass = Fixed(CfgBuffer.L_802_1x_MD5_PWD, sizeof CfgBuffer.L_802_1x_MD5_PWD);
    if (id.empty() || pass.empty())
        return;
    // Both values go between quotes below, so the same rule holds as for the PPPoE login.
    if (!Quotable(id.c_str()) || !Quotable(pass.c_str()))
        return;
    // The ID is written twice, as the outer identity and as the eap-md5 username.
    std::string text = "network_list = all \r\n"
                       "default_netname = default \r\n"
                       "logfile = /var/log/xsupplicant.log \r\n"
                       "default \r\n{\r\n type = wired \r\n allow_types = eap_md5 \r\n identity = \"" +
                       id + "\" \r\n eap-md5 { \r\n username = \"" + id + "\" \r\n password = \"" + pass +
                       "\" \r\n }\r\n}\r\n";
    if (BspReplaceFile("/zvcfg/xsupplicant.conf", text.data(), text.size()) != 0) {
        zv_printf("[%s]Unknow problem for creating /zvcfg/xsupplicant.conf.\n", "Set802_1XConfig");
        return;
    }
    zv_printf("802.1x Write to file len[%d]\n", static_cast<int>(text.size()));
}

void SetUdhcpdConfig()
{
    int32_t gw = 0, base = 0, mask = 0;
    CfgGetLanIPAddrInfo(&gw, &base, &mask);
    const uint32_t b = static_cast<uint32_t>(base);
    const uint32_t start = (b & 0xFFFFFF00u) | (((b & 0xFFu) + 1u) & 0xFEu);
    const uint32_t end = (b & 0xFFFFFF00u) | 254u;
    char text[512];
    int n =
        std::snprintf(text, sizeof text,
                      "start %s \n end %s \n interface %s \n opt dns 8.8.8.8 8.8.4.4 \n option subnet %s\n"
                      " opt router %s \n opt wins %s \n option domain local \n option lease %d \n",
                      HostDotted(start).c_str(), HostDotted(end).c_str(), "br0",
                      HostDotted(static_cast<uint32_t>(mask)).c_str(), HostDotted(b).c_str(),
                      HostDotted(b).c_str(), CfgGetDHCPIPLeaseHours() * 3600);
    // snprintf returns the length the full text would need, so a result of 512 or more means it
    // was cut. A cut text is not written and the earlier file stays.
    if (n > 0 && n < static_cast<int>(sizeof text))
        BspReplaceFile("/zvcfg/udhcpd.conf", text, static_cast<size_t>(n));
}

int config_get(const char *key, char *out, unsigned out_len)
{
    if (key == nullptr || key[0] == '\0' || out == nullptr || out_len == 0)
        return -1;
    // Set before the file is opened, so a missing file or key leaves an empty string along with
    // the -1.
    out[0] = '\0';
    // One byte more than fread may fill, for the NUL that strstr relies on. Being static, it keeps
    // 16 KB off the stack but is shared between calls, so they must not overlap. Entries beyond
    // the first 16384 bytes are not found.
    static char text[16385];
    std::FILE *f = host::fopen("/tmp/cfg.bin", "rb");
    if (f == nullptr)
        return -1;
    std::size_t n = std::fread(text, 1, 16384, f);
    std::fclose(f);
    text[n] = '\0';
    std::string want = std::string(key) + "=";
    // A key counts only at an entry's start: "P12=" is not inside "P312=".
    const char *p = text;
    // Steps past a match that has something other than '&' or a line feed before it. For key "P1"
    // in "XP1=4&P1=7" the first hit follows an 'X' and is skipped; the second follows '&' and
    // yields "7".
    while ((p = std::strstr(p, want.c_str())) != nullptr && p != text && p[-1] != '&' && p[-1] != '\n')
        ++p;
    if (p == nullptr) {
        zv_printf("WRONG PNO\n");
        return -1;
    }
    p += want.size();
    // The value runs to the next '&' or the end of the text. One too long for the caller is cut
    // and still returns 0: "abc" with out_len 3 becomes "ab".
    std::size_t len = std::strcspn(p, "&");
    if (len >= out_len)
        len = out_len - 1;
    std::memcpy(out, p, len);
    out[len] = '\0';
    return 0;
}

// Sends the daemon one access command for the WAN interface: flag 0 disables, 1 enables, other
// flags do nothing. kind is compared as a whole and not as a bit mask, so 3 does not mean ICMP and
// HTTP together; it matches no case.
void protocol_ignore_all(int kind, int flag)
{
    if (flag != 0 && flag != 1)
        return;
    const char *ifname = getWanIfNamePPP();
    char arg[64];
    switch (kind) {
    case 1:
        write_msg_arg(flag == 0 ? DAEMON_CMD_ICMP_DISABLE : DAEMON_CMD_ICMP_ENABLE, ifname);
        return;
    case 2: {
        // The web port is configurable, so it is read at each call, while telnet and FTP below use
        // the fixed ports 23 and 21. Without a port there is no rule to form.
        unsigned port = CfgGetWebsPort();
        if (port == 0) {
            zv_printf("[%s] got port erro \n", "protocol_ignore_all");
            return;
        }
        std::snprintf(arg, sizeof arg, "%s -p TCP --dport %u ", ifname, port);
        write_msg_arg(flag == 0 ? DAEMON_CMD_HTTP_DISABLE : DAEMON_CMD_HTTP_ENABLE, arg);
        return;
    }
    case 4:
        std::snprintf(arg, sizeof arg, "%s -p TCP --dport %d ", ifname, 23);
        write_msg_arg(flag == 0 ? DAEMON_CMD_TELNET_DISABLE : DAEMON_CMD_TELNET_ENABLE, arg);
        return;
    case 8:
        std::snprintf(arg, sizeof arg, "%s -p TCP --dport %d ", ifname, 21);
        write_msg_arg(flag == 0 ? DAEMON_CMD_FTP_DISABLE : DAEMON_CMD_FTP_ENABLE, arg);
        return;
    default:
        return;
    }
}

// Compares the two settings with those last passed on and calls protocol_ignore_all just for a
// difference, so repeated calls do not send the daemon the same command again. Telnet and FTP are
// not handled here.
void protocol_ctl()
{
    uint8_t icmp = CfgGetIcmpEnable();
    if (icmp != last_icmp) {
        protocol_ignore_all(1, icmp);
        last_icmp = icmp;
    }
    uint8_t http = CfgGetHttpEnable();
    if (http != last_http) {
        protocol_ignore_all(2, http);
        last_http = http;
    }
}
