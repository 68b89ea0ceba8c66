/*
 * Turns the configured server strings for firmware, configuration and phone book into records of
 * host, port and path, and builds file paths, version texts and memory figures around them. A
 * dotted address is usable at once; for a domain the parser clears the server's address flag and
 * asks a hook to resolve it, and the matching callback later fills in the address and sets the
 * flag. The records and flags are globals without a lock, so callers wait for the flag before
 * using the address of a named server.
 */
#include "RTOS/midware/prov/prov_info.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "BSP/bsp_files.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/ip/net_ip.h"

FWSerInfostruct FWSerInfo, CfgSerInfo, PBSerInfo;
// 0 while no answer has come for a name, 1 once a callback has run. A dotted address leaves the
// flag untouched, so the record's type must be looked at as well.
int GetFWSerAddrFlag = 0, GetCfgSerAddrFlag = 0, GetPBSerAddrFlag = 0;
int GetFWSerInfoFlag = -1, GetCfgSerInfoFlag = -1, GetPBSerInfoFlag = -1;
ProvInfoHooks gProvInfoHooks;
HOOK_TABLE_REPORT(gProvInfoHooks);

const char *ProvProtoWord(ProvProto p)
{
    switch (p) {
    case ProvProto::Tftp:
        return "TFTP";
    case ProvProto::Http:
        return "HTTPC";
    case ProvProto::Ftp:
        return "FTP";
    case ProvProto::Https:
        break;
    }
    // Outside the switch, so a value beyond the enumerators also gets a word.
    return "HTTPS";
}

namespace
{

// Cuts to size - 1 characters and always terminates; size must be at least 1.
void Copy(char *dst, std::size_t size, const char *src, std::size_t n)
{
    if (n >= size)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Types 0, 1 and 2 are firmware, configuration and phone book; others have no flag and get null.
int *AddrFlag(int ser_type)
{
    switch (ser_type) {
    case 0:
        return &GetFWSerAddrFlag;
    case 1:
        return &GetCfgSerAddrFlag;
    case 2:
        return &GetPBSerAddrFlag;
    default:
        return nullptr;
    }
}

void Resolved(FWSerInfostruct &r, int &flag, std::uint32_t addr, const char *text)
{
    // Without a text the old ipaddr stays, while the number is replaced in any case.
    if (text != nullptr)
        Copy(r.ipaddr, sizeof r.ipaddr, text, std::strlen(text));
    r.dwIPAddr = addr;
    // Set last, after the address is in place. It says that an answer came, whatever address it
    // carried.
    flag = 1;
}

// url must hold 512 bytes; longer results are cut. Path "fw" and name "a.bin" give "fw/a.bin", an
// empty path just "a.bin".
int Build(const char *path, char *url, const char *name, bool checked)
{
    if (url == nullptr || name == nullptr)
        return -1;
    // With checked set, an empty name or one of 127 characters or more is refused and url is left
    // untouched.
    if (checked && (name[0] == '\0' || std::strlen(name) >= 127))
        return -1;
    url[0] = '\0';
    if (path != nullptr && path[0] != '\0')
        std::snprintf(url, 512, "%s/%s", path, name);
    else
        std::snprintf(url, 512, "%s", name);
    return 0;
}

// The head of a stored file kind (0 boot, 1 image, 2 program); false when
// it cannot be read whole.
bool StoredHead(unsigned kind, unsigned char *head)
{
    static const int kFileKind[] = {2, 3, 6};
    // The range test comes first and so guards the table index; a short read counts as no head.
    return kind <= 2 && GetMTDFileHead(reinterpret_cast<char *>(head), kFileKind[kind], 512) == 512;
}

void VersionText(const unsigned char *h, char *text)
{
    std::snprintf(text, 16, "%d.%d.%d.%d", h[6], h[7], h[8], h[9]);
}

void TimeText(const unsigned char *h, char *text)
{
    // The year is big-endian: 0x07 0xE8 gives 2024. The head stores no seconds, hence the fixed
    // 00.
    std::snprintf(text, 32, "%4d-%02d-%02d %02d:%02d:00", (h[10] << 8) | h[11], h[12], h[13], h[14], h[15]);
}

const char *BuildTime()
{
    // Falls back to the compile time of this source when the hook is unset or returns null.
    const char *t = gProvInfoHooks.build_time != nullptr ? gProvInfoHooks.build_time() : nullptr;
    return t != nullptr ? t : __DATE__ " " __TIME__;
}

const char *Missing(unsigned kind)
{
    return kind == 0 ? "Boot file head maybe not exist! " : "Image file head maybe not exist!";
}

} // namespace

// Splits "user:pw@host:8080/fw" into host "host", port 8080 and path "fw"; scheme and login are
// dropped, not stored. SerType must be set beforehand, as it selects flag and resolver. The return
// value is 0 even for null arguments or a name still to be resolved, so it does not prove that an
// address is there.
int ParseSerPathPtr(const char *text, FWSerInfostruct *record)
{
    if (text == nullptr || record == nullptr)
        return 0;
    // Works on a copy, because the separators are overwritten with terminators.
    char buf[512];
    Copy(buf, sizeof buf, text, std::strlen(text));
    char *p = buf;
    if (char *s = std::strstr(p, "://"))
        p = s + 3;
    char *at = std::strchr(p, '@');
    char *colon = std::strchr(p, ':');
    char *dot = std::strchr(p, '.');
    // An @ counts as the end of a login only after a colon and before any dot, so "srv.lan:80/a@b"
    // keeps its @ in the path.
    if (at != nullptr && colon != nullptr && colon < at && (dot == nullptr || at < dot))
        p = at + 1;
    char *port_text = nullptr;
    char *path = nullptr;
    colon = std::strchr(p, ':');
    char *slash = std::strchr(p, '/');
    // A colon behind the first slash belongs to the path: "host/a:b" has no port.
    if (colon != nullptr && slash != nullptr && colon < slash) {
        *colon = '\0';
        port_text = colon + 1;
        *slash = '\0';
        path = slash + 1;
        // With nothing between colon and slash, the record's port stays as it was.
        if (port_text[0] == '\0')
            port_text = nullptr;
    } else if (slash != nullptr) {
        *slash = '\0';
        path = slash + 1;
    }
    zv_printf("ParseSerPathStr: addr is %s\n", p);
    std::uint32_t addr = 0;
    // A result of 0 means that p is a dotted address and addr is filled; everything else is
    // treated as a domain.
    if (CfgUsableDotted(p, &addr) == 0) {
        record->type = 0;
        Copy(record->ipaddr, sizeof record->ipaddr, p, std::strlen(p));
        record->dwIPAddr = addr;
        zv_printf("ParseSerPathStr: ip is %s, 0x%x\n", record->ipaddr, addr);
    } else {
        record->type = 1;
        Copy(record->domain, sizeof record->domain, p, std::strlen(p));
        zv_printf("ParseSerPathStr: domain is %s\n", record->domain);
        void (*req)(const char *) = record->SerType == 0   ? gProvInfoHooks.ReqResolveFWSerDomain
                                    : record->SerType == 1 ? gProvInfoHooks.ReqResolveCfgSerDomain
                                    : record->SerType == 2 ? gProvInfoHooks.ReqPhoneBookSerDomain
                                                           : nullptr;
        // The flag is cleared before the request: a resolver that answers within the call would
        // otherwise have its 1 wiped out.
        if (int *flag = AddrFlag(record->SerType)) {
            *flag = 0;
            if (req != nullptr)
                req(record->domain);
        }
    }
    if (port_text != nullptr) {
        unsigned long v = 0;
        // Stops at the first non-digit or once past 65535, so a long number cannot overflow; 70000
        // ends as port 0.
        for (const char *d = port_text; std::isdigit(static_cast<unsigned char>(*d)) && v <= 65535; ++d)
            v = v * 10 + static_cast<unsigned long>(*d - '0');
        record->port = static_cast<std::uint16_t>(v <= 65535 ? v : 0);
    }
    if (path != nullptr) {
        Copy(record->path, sizeof record->path, path, std::strlen(path));
        zv_printf("ParseSerPathStr: path is %s\n", record->path);
    }
    return 0;
}

int GetFWSerInfo()
{
    // Wiped first, so nothing of an earlier server survives; with no path configured the record
    // stays cleared and -1 is returned.
    FWSerInfo = FWSerInfostruct{};
    FWSerInfo.SerType = 0;
    const char *path = CfgGetFirmwareServerPath();
    if (path == nullptr || path[0] == '\0')
        return -1;
    return ParseSerPathPtr(path, &FWSerInfo);
}

int GetPBSerInfo()
{
    PBSerInfo = FWSerInfostruct{};
    PBSerInfo.SerType = 2;
    const char *path = CfgGetPhoneBookSerPath();
    if (path == nullptr || path[0] == '\0')
        return -1;
    return ParseSerPathPtr(path, &PBSerInfo);
}

// Later sources win: the configured path, then the DHCP name when its override is on, then the
// mcast_server_url hook if it returns text.
int GetCfgSerInfo()
{
    CfgSerInfo = FWSerInfostruct{};
    CfgSerInfo.SerType = 1;
    const char *path = CfgGetCfgServerPath();
    if (CfgDHCPOverrideFWSerFlag() == 1 && TervaloCfg.DHCP_TFTPSerName[0] != '\0')
        path = TervaloCfg.DHCP_TFTPSerName;
    if (gProvInfoHooks.mcast_server_url != nullptr) {
        const char *m = gProvInfoHooks.mcast_server_url();
        if (m != nullptr && m[0] != '\0')
            path = m;
    }
    if (path == nullptr || path[0] == '\0')
        return -1;
    return ParseSerPathPtr(path, &CfgSerInfo);
}

void ResolveFWSerDomainCallBack(std::uint32_t addr, const char *text)
{
    Resolved(FWSerInfo, GetFWSerAddrFlag, addr, text);
}
void ResolveCfgSerDomainCallBack(std::uint32_t addr, const char *text)
{
    Resolved(CfgSerInfo, GetCfgSerAddrFlag, addr, text);
}
void ResolvePBSerDomainCallBack(std::uint32_t addr, const char *text)
{
    Resolved(PBSerInfo, GetPBSerAddrFlag, addr, text);
}

std::uint32_t GetFWSerIP()
{
    return FWSerInfo.dwIPAddr;
}
std::uint32_t GetCfgSerIP()
{
    return CfgSerInfo.dwIPAddr;
}

int GetVersionStr(char *text, unsigned kind)
{
    if (text == nullptr || kind > 2)
        return -1;
    unsigned char head[512];
    if (StoredHead(kind, head)) {
        VersionText(head, text);
        return 0;
    }
    // Kind 2 falls back without a log line.
    if (kind <= 1)
        zv_printf("%sUse Version 0.0.0.1 instand\n", Missing(kind));
    std::snprintf(text, 16, "0.0.0.1");
    return 0;
}

// text needs 32 bytes; a missing head yields the build time and still returns 0.
int GetVerMakeTimeStr(char *text, unsigned kind)
{
    if (text == nullptr || kind > 2)
        return -1;
    unsigned char head[512];
    if (StoredHead(kind, head)) {
        TimeText(head, text);
        return 0;
    }
    if (kind <= 1)
        zv_printf("%sUse Time %s instand\n", Missing(kind), BuildTime());
    std::snprintf(text, 32, "%s", BuildTime());
    return 0;
}

// The second argument is ignored: the head is always asked for with 1, and its absence is not
// logged.
int GetImageVersionStr(char *text, unsigned)
{
    if (text == nullptr)
        return -1;
    unsigned char head[512];
    if (GetImageVersionHead(reinterpret_cast<char *>(head), 1, 512) == 512)
        VersionText(head, text);
    else
        std::snprintf(text, 16, "0.0.0.1");
    return 0;
}

int GetImageVersionTimeStr(char *text, unsigned)
{
    if (text == nullptr)
        return -1;
    unsigned char head[512];
    if (GetImageVersionHead(reinterpret_cast<char *>(head), 1, 512) == 512)
        TimeText(head, text);
    else
        std::snprintf(text, 32, "%s", BuildTime());
    return 0;
}

// Boot, image, web page and font names go through the name check; the other builders skip it and
// accept an empty name.
int GetBootFileUrl(const char *path, char *url)
{
    return Build(path, url, BootFileName, true);
}
int GetImgFileUrl(const char *path, char *url)
{
    return Build(path, url, ImgFileName, true);
}
int GetWebPageFileUrl(const char *path, char *url)
{
    return Build(path, url, WebFileName, true);
}
int GetIVRToneFileUrl(const char *path, char *url)
{
    return Build(path, url, "tone.bin", false);
}
int GetNMMIBFileUrl(const char *path, char *url)
{
    return Build(path, url, "nmmib.bin", false);
}
int GetCommonCfgFileUrl(const char *path, char *url)
{
    return Build(path, url, CommCfgFileName, false);
}
int GetFactoryCfgFileUrl(const char *path, char *url)
{
    return Build(path, url, FactoryCfgFileName, false);
}
int GetUnifontFileUrl(const char *path, char *url)
{
    return Build(path, url, UnifontFileName, true);
}

int GetPhoneBookFileUrl(const char *path, char *url)
{
    char name[32] = "phonebook.xml";
    // Value 102 in either feature slot switches to a file per device, named after the string from
    // GetCfgFileMacStr.
    if (CfgGetSpecialFeature(0) == 102 || CfgGetSpecialFeature(1) == 102) {
        char mac[16] = {};
        // At most 15 characters plus ".xml" make 19, well within the 32.
        GetCfgFileMacStr(mac);
        std::snprintf(name, sizeof name, "%s.xml", mac);
    }
    return Build(path, url, name, false);
}

// Reads the number behind the first occurrence of label: "MemFree:   1234 kB" gives 1234. A
// missing label or null argument gives 0, so sums over several labels still work.
int GetMemFree(const char *text, const char *label)
{
    if (text == nullptr || label == nullptr)
        return 0;
    const char *p = std::strstr(text, label);
    if (p == nullptr)
        return 0;
    p += std::strlen(label);
    while (*p == ' ' || *p == '\t')
        ++p;
    int v = 0;
    // Seven digits at most keep v below 10000000, far from overflowing an int.
    for (int i = 0; i < 7 && std::isdigit(static_cast<unsigned char>(p[i])); ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

int free_mem_text(const char *text, int flag)
{
    int memfree = GetMemFree(text, "MemFree:");
    int buffers = GetMemFree(text, "Buffers:");
    // Finds the plain entry, as /proc/meminfo lists it ahead of SwapCached, which contains the
    // same label.
    int cached = GetMemFree(text, "Cached:");
    // Buffers and page cache count as free because the kernel can reclaim them: 1000 + 200 + 3000
    // gives 4200 KB.
    int total = memfree + buffers + cached;
    if (flag == 0) {
        zv_printf("===========Free Memory Info===========\n");
        zv_printf("==memfree:%d KB ==buffers:%d KB ==cached:%d KB==\n", memfree, buffers, cached);
        zv_printf("==Total free memory:%d KB\n\n\n\n", total);
    }
    return total;
}

namespace
{

int ReadMeminfo(char (&text)[512])
{
    // Terminated before the open, so after a failure callers parse an empty text and free_mem
    // returns 0.
    text[0] = '\0';
    std::FILE *f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr)
        return -1;
    // Takes the first 511 bytes only; the three entries wanted stand near the top.
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

// Flag 0 also logs the figures; other values just return the total in KB.
int free_mem(int flag)
{
    char text[512];
    ReadMeminfo(text);
    return free_mem_text(text, flag);
}

void show_meminfo()
{
    char text[512];
    ReadMeminfo(text);
    zv_printf("%s\n", text);
}
