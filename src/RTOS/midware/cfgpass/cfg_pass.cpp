// The configuration pass and its per-protocol fetches. Every fetch sets the
// configuration comparison (the version mark against the stored checksum),
// logs its outcome and applies what arrived.
#include "RTOS/midware/cfgpass/cfg_pass.h"

#include <cstdio>
#include <vector>

#include "BSP/cfgfile/BspCfgFile.h"
#include "BSP/board_hooks.h"
#include "Global/build_profile.h"
#include "Cfg/CfgAccess.h"
#include "RTOS/midware/cfgfile/cfg_file.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "iNet/ftpc/ftpc.h"
#include "iNet/httpc/httpc.h"
#include "iNet/ip/net_ip.h"
#include "iNet/tftpc/tftpc.h"
#include "tls/httpsc/httpsc.h"

namespace
{

// Fetches provisioning files from the configured server and applies each one as it arrives.
// UpgradeCfgFile picks protocol, port and host from CfgSerInfo and runs Fetch for the factory
// file, then the device file, then its XML form. The Get... functions offer the same Fetch for a
// single file over a fixed protocol. Each download lands at the start of the shared ImageBuffer
// and is handed to UpdateConfigFile before the next one overwrites it. Failures show only in the
// log and in the connect word, where 0xFFFF after the factory file ends the pass.
enum class Kind { Common, Factory, Mac, XmlMac };

// Never reset on success, so every later pass draws on what is left of the same waiting budget.
int g_cfgAddrWaits = 0; // for the life of the process

// Builds the server-side name for a kind of file. Common and factory names are fixed for all
// devices; the other two carry this device's MAC text, so a MAC text of 001122334455 gives
// cfg001122334455 and cfg001122334455.xml.
void FileName(Kind k, char *name, std::size_t size)
{
    char mac[32] = "";
    GetCfgFileMacStr(mac);
    switch (k) {
    case Kind::Common:
        std::snprintf(name, size, "%s", CommCfgFileName);
        break;
    case Kind::Factory:
        std::snprintf(name, size, "%s", FactoryCfgFileName);
        break;
    case Kind::Mac:
        std::snprintf(name, size, "cfg%s", mac);
        break;
    case Kind::XmlMac:
        std::snprintf(name, size, "cfg%s.xml", mac);
        break;
    }
}

// Downloads one file, applies it and logs the outcome. The result is 0 on every path, so callers
// learn of a lost connection through *connect alone; it must not be null, because the time-out
// branch writes to it.
int Fetch(ProvProto p, Kind k, const char *host, std::uint32_t addr, std::uint16_t port, const char *path,
          std::uint16_t *connect)
{
    char name[64];
    FileName(k, name, sizeof name);
    char url[512];
    // A null or empty path asks for the bare name, which avoids a leading slash in the request.
    if (path != nullptr && path[0] != '\0')
        std::snprintf(url, sizeof url, "%s/%s", path, name);
    else
        std::snprintf(url, sizeof url, "%s", name);
    SetCurUpgradeInfo(7, nullptr);
    char *buf = reinterpret_cast<char *>(ImageBuffer);
    int len = -1;
    switch (p) {
    case ProvProto::Tftp:
        // The size limit equals the offset where decoded text starts in ImageBuffer, so the raw
        // file and its decoded form can share the buffer without overlapping.
        len = boot_tftp_url(host, port, buf, url, CFG_FILE_OUT_OFFSET);
        break;
    case ProvProto::Http:
        len = HTTPGetFile(host, addr, port, url, buf, connect, CFG_FILE_OUT_OFFSET);
        break;
    case ProvProto::Ftp:
        // FTP gets directory and file name as two arguments, unlike the other clients, which take
        // the joined url. A null path becomes an empty string.
        len = FTPGetFile(host, addr, port, path != nullptr ? path : "", name, buf, connect,
                         CFG_FILE_OUT_OFFSET);
        break;
    case ProvProto::Https:
        len = HttpsGetFile(host, addr, port, url, buf, connect, CFG_FILE_OUT_OFFSET);
        break;
    }
    // A TFTP time-out is turned into the same 0xFFFF mark as a failed connection, so the pass does
    // not sit through further time-outs for the remaining files.
    if (p == ProvProto::Tftp && len == -3) {
        zv_printf("TFTP got %s TimeOut, Provisioning Abort!\n", name);
        *connect = 0xFFFF;
        return 0;
    }
    // An empty file counts as a failure too. *connect stays as the client left it, so a file that
    // is merely absent need not stop the pass.
    if (len <= 0) {
        zv_printf("%s get %s from %s:%d Fail\n", ProvProtoWord(p), name, host, port);
        return 0;
    }
    if (p == ProvProto::Tftp)
        zv_printf("TFTP get %s OK\n", name);
    else
        zv_printf("%s get %s OK, len %d\n", ProvProtoWord(p), name, len);
    const unsigned n = static_cast<unsigned>(len);
    // The factory file is judged first and kept (as fetched: applying may
    // change the buffer) only once applied; a refused one leaves the
    // previous file.
    std::vector<char> fetched;
    if (k == Kind::Factory)
        fetched.assign(buf, buf + n);
    // The first flag selects the common handling for files shared by all devices, the second the
    // XML format. Factory and common files pass 1, 0, the device file 0, 0 and the device XML file
    // 0, 1.
    const int applied =
        UpdateConfigFile(n, k == Kind::Common || k == Kind::Factory ? 1 : 0, k == Kind::XmlMac ? 1 : 0);
    if (k == Kind::Factory && applied == 0)
        SaveFactoryCfgFile(fetched.data(), n);
    return 0;
}

// Polls every 10 ticks until GetCfgSerAddrFlag becomes 1. The counter may reach 101 before it
// gives up, so all calls together wait about 1,010 ticks; once that is spent, a call without an
// address fails at once.
bool WaitAddress()
{
    while (GetCfgSerAddrFlag != 1) {
        if (g_cfgAddrWaits > 100)
            return false;
        ++g_cfgAddrWaits;
        taskDelay(10);
    }
    return true;
}

} // namespace

// Restores the full waiting budget and clears the screen flag, the two pieces of state that
// outlive a pass.
void CfgPassResetForTest()
{
    g_cfgAddrWaits = 0;
    ShowUpgradeCfgInfo2LCM = 0;
}

// The TFTP variants take no numeric address and pass 0, since the TFTP branch of Fetch reads only
// the host text.
int GetFactoryCfgFileByTFTP(const char *addr, std::uint16_t port, const char *path, std::uint16_t *connect)
{
    return Fetch(ProvProto::Tftp, Kind::Factory, addr, 0, port, path, connect);
}
int GetCommCfgFileByTFTP(const char *addr, std::uint16_t port, const char *path, std::uint16_t *connect)
{
    return Fetch(ProvProto::Tftp, Kind::Common, addr, 0, port, path, connect);
}
int GetMacCfgFileByTFTP(const char *addr, std::uint16_t port, const char *path, std::uint16_t *connect)
{
    return Fetch(ProvProto::Tftp, Kind::Mac, addr, 0, port, path, connect);
}
int GetXmlMacCfgFileByTFTP(const char *addr, std::uint16_t port, const char *path, std::uint16_t *connect)
{
    return Fetch(ProvProto::Tftp, Kind::XmlMac, addr, 0, port, path, connect);
}

// Stamps out one wrapper per protocol and kind. The parameter list has to match the macro of the
// same name in the header, or the declared functions would be left undefined.
#define VOIP_CFG_FETCH(name, proto, kind)                                                                    \
    int name(const char *host, std::uint32_t addr, std::uint16_t port, const char *path,                     \
             std::uint16_t *connect)                                                                         \
    {                                                                                                        \
        return Fetch(proto, kind, host, addr, port, path, connect);                                          \
    }
VOIP_CFG_FETCH(GetFactoryCfgFileByHTTP, ProvProto::Http, Kind::Factory)
VOIP_CFG_FETCH(GetFactoryCfgFileByHTTPS, ProvProto::Https, Kind::Factory)
VOIP_CFG_FETCH(GetFactoryCfgFileByFTP, ProvProto::Ftp, Kind::Factory)
VOIP_CFG_FETCH(GetCommCfgFileByHTTP, ProvProto::Http, Kind::Common)
VOIP_CFG_FETCH(GetCommCfgFileByHTTPS, ProvProto::Https, Kind::Common)
VOIP_CFG_FETCH(GetCommCfgFileByFTP, ProvProto::Ftp, Kind::Common)
VOIP_CFG_FETCH(GetMacCfgFileByHTTP, ProvProto::Http, Kind::Mac)
VOIP_CFG_FETCH(GetMacCfgFileByHTTPS, ProvProto::Https, Kind::Mac)
VOIP_CFG_FETCH(GetMacCfgFileByFTP, ProvProto::Ftp, Kind::Mac)
VOIP_CFG_FETCH(GetXmlMacCfgFileByHTTP, ProvProto::Http, Kind::XmlMac)
VOIP_CFG_FETCH(GetXmlMacCfgFileByHTTPS, ProvProto::Https, Kind::XmlMac)
VOIP_CFG_FETCH(GetXmlMacCfgFileByFTP, ProvProto::Ftp, Kind::XmlMac)
#undef VOIP_CFG_FETCH

void UpgradeCfgFile()
{
    // Both early returns leave ShowUpgradeCfgInfo2LCM as it was, so a later pass that gets through
    // can still show its notices.
    if (GetCfgSerInfoFlag == -1)
        return;
    if (CfgSerInfo.type == 1 && !WaitAddress())
        return;
    // Read once, so that the opening and closing screen notices are sent as a pair or not at all.
    const bool first = ShowUpgradeCfgInfo2LCM == 1;
    if (first)
        BoardReqLCMShowInfo(3);
    // Indexed by the server type: 0 TFTP, 1 HTTP, 2 FTP, 3 HTTPS. The same number is cast to
    // ProvProto below, so the table and that enum must keep one order.
    static const std::uint16_t kPorts[] = {69, 80, 21, 443};
    const unsigned mode = CfgGetFWSerType();
    if (mode <= 3) {
        // The default port is stored in the shared CfgSerInfo, not just used locally, so later
        // readers see it as well.
        if (CfgSerInfo.port == 0)
            CfgSerInfo.port = kPorts[mode];
        const char *host = CfgSerInfo.domain[0] != '\0' ? CfgSerInfo.domain : CfgSerInfo.ipaddr;
        const std::uint32_t addr = CfgSerInfo.dwIPAddr;
        const std::uint16_t port = CfgSerInfo.port;
        const char *path = CfgSerInfo.path;
        std::uint16_t connect = 0;
        const ProvProto p = static_cast<ProvProto>(mode);
        // TFTP is given the address text, while the other protocols prefer the domain name and
        // fall back to the address text when it is empty.
        Fetch(p, Kind::Factory, p == ProvProto::Tftp ? CfgSerInfo.ipaddr : host, addr, port, path, &connect);
        // Checked only after the factory file: an unreachable server skips both device files,
        // whereas a failed device file does not keep the XML file from being tried.
        if (connect != 0xFFFF) {
            Fetch(p, Kind::Mac, p == ProvProto::Tftp ? CfgSerInfo.ipaddr : host, addr, port, path, &connect);
            Fetch(p, Kind::XmlMac, p == ProvProto::Tftp ? CfgSerInfo.ipaddr : host, addr, port, path,
                  &connect);
        }
    }
    if (first)
        BoardReqLCMShowInfo(5);
    ShowUpgradeCfgInfo2LCM = 0;
}
