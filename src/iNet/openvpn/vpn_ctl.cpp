/*
 * Decides whether the VPN client has the files it needs and passes requests to the daemon that
 * runs it. The start path looks for "vpn.cnf" in the configuration directory, reads it line by
 * line and collects one bit for each required entry whose file can be opened. The start request
 * goes out only if the VPN is enabled and the three bits are set. The address of the tunnel is
 * looked up separately, on demand.
 */
#include "iNet/openvpn/vpn_ctl.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Cfg/CfgAccess.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "iNet/client/client.h"
#include "iNet/client/tar_check.h"
#include "iNet/ip/net_ip.h"

int vpn_cnf_flags = 0;

namespace
{

constexpr char vpn_cnf_dir[] = "/zvcfg/vpn/";
constexpr char vpn_cnf_pack_name[] = "client.tar";
char vpn_addr[32];

} // namespace

// Tests by opening for reading, so a file that exists but cannot be read counts as missing, as
// does a null or empty path.
int checking_file_exit(const char *path)
{
    int fd = path != nullptr && path[0] != '\0' ? host::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        zv_printf("open file[%s]  fd[%d]\n", path != nullptr ? path : "", fd);
        return -1;
    }
    ::close(fd);
    return 0;
}

int vpn_cnf_line(const char *line, int *flags)
{
    if (line == nullptr || flags == nullptr)
        return 0;
    int bit;
    if (std::strncmp(line, "ca", 2) == 0)
        bit = 1;
    else if (std::strncmp(line, "cert", 4) == 0)
        bit = 2;
    else if (std::strncmp(line, "key", 3) == 0)
        bit = 4;
    else
        return 0;
    // The widths leave room for the terminator in each 64-byte buffer. A line without a file name
    // leaves file empty, which counts as missing and returns -1.
    char name[64] = {}, file[64] = {};
    std::sscanf(line, "%63s %63s", name, file);
    zv_printf("openvpn  [%s]file[%s]\n", name, file);
    if (checking_file_exit(file) != 0) {
        zv_printf("openvpn need file[%s]\n", file);
        return -1;
    }
    *flags |= bit;
    return 0;
}

int checking_conf_file(const char *path, int *flags)
{
    std::FILE *f = path != nullptr ? host::fopen(path, "r") : nullptr;
    if (f == nullptr) {
        zv_printf("No conf file\n");
        return -1;
    }
    char line[256];
    // Stops at the first missing file, yet the function still returns 0: the result is in the
    // flags, and -1 just means that the file could not be opened.
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (vpn_cnf_line(line, flags) != 0)
            break;
    std::fclose(f);
    return 0;
}

void check_vpn_files()
{
    std::string dir = vpn_cnf_dir;
    DIR *d = ::opendir(host::path(dir).c_str());
    if (d == nullptr) {
        zv_printf("open dir failed! dir: %s", dir.c_str());
        return;
    }
    while (dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, "vpn.cnf") != 0)
            continue;
        std::string path = dir + e->d_name;
        zv_printf("%s [%x]file_path[%s]\n", e->d_name, static_cast<unsigned>(e->d_type), path.c_str());
        // vpn_cnf_line only adds bits, so those of an earlier check must be cleared first.
        vpn_cnf_flags = 0;
        checking_conf_file(path.c_str(), &vpn_cnf_flags);
        zv_printf("flag[0x%x]\n", static_cast<unsigned>(vpn_cnf_flags));
        break;
    }
    ::closedir(d);
}

int check_VPN_cnf_flag()
{
    check_vpn_files();
    // 7 is 1 + 2 + 4: "ca", "cert" and "key" were all found.
    return vpn_cnf_flags == 7 ? 1 : 0;
}

int uncomp_VPN_cnf_pack_msg()
{
    // The daemon unpacks the uploaded package as root.
    std::string pack = std::string(vpn_cnf_dir) + vpn_cnf_pack_name;
    if (tar_check_file(pack.c_str()) != 0)
        return -1;
    send_cmd2server(DAEMON_CMD_VPN_UNPACK);
    return 0;
}

void startup_VPN_msg()
{
    send_cmd2server(DAEMON_CMD_VPN_START);
}
void stop_VPN_msg()
{
    send_cmd2server(DAEMON_CMD_VPN_STOP);
}

void startup_VPN()
{
    vpn_addr[0] = '\0';
    if (CfgGetVPNEnable() == 1 && check_VPN_cnf_flag() == 1)
        startup_VPN_msg();
}

// Returns a shared static buffer that the next call overwrites; it is empty while "tun0" yields no
// address.
const char *get_vpn_addr()
{
    char addr[16] = {};
    if (getIfIp("tun0", addr) != 0)
        vpn_addr[0] = '\0';
    else
        std::snprintf(vpn_addr, sizeof vpn_addr, "%s", addr);
    return vpn_addr;
}
