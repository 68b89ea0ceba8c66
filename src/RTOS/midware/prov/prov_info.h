// Provisioning server records, the phone family's file names and URLs, the
// version and build-time texts of the stored heads, and the memory report.
#pragma once

#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

struct FWSerInfostruct {
    int type;    // 0 dotted IPv4 address, 1 domain name
    int SerType; // 0 firmware, 1 configuration, 2 phone book, 3 other
    char ipaddr[16];
    char domain[64];
    char path[300];
    std::uint32_t dwIPAddr; // host order
    std::uint16_t port;     // 0 when the text gives none
};

extern FWSerInfostruct FWSerInfo, CfgSerInfo, PBSerInfo;

// A server's protocol, in the order of the stored server type (0 TFTP, 1 HTTP,
// 2 FTP, 3 HTTPS).
enum class ProvProto { Tftp, Http, Ftp, Https };
// Its word in the download passes' log lines: "TFTP", "HTTPC", "FTP", "HTTPS".
const char *ProvProtoWord(ProvProto p);
extern int GetFWSerAddrFlag, GetCfgSerAddrFlag, GetPBSerAddrFlag;
// Results of GetFWSerInfo and the others in the start sequence: -1 without a record.
extern int GetFWSerInfoFlag, GetCfgSerInfoFlag, GetPBSerInfoFlag;

// The name service's slots (not in this build: null, no request is made).
// clang-format off
#define PROV_INFO_HOOKS_SLOTS(X) \
    X(ReqResolveFWSerDomain, void(const char *domain)) \
    X(ReqResolveCfgSerDomain, void(const char *domain)) \
    X(ReqPhoneBookSerDomain, void(const char *domain)) \
    X(mcast_server_url, const char *()) /* SIP plug-and-play's announced URL, or null */ \
    X(build_time, const char *()) /* the program's build date and time (the banner's) */
HOOK_TABLE(ProvInfoHooks, PROV_INFO_HOOKS_SLOTS);
// clang-format on
extern ProvInfoHooks gProvInfoHooks;

int ParseSerPathPtr(const char *text, FWSerInfostruct *record);
int GetFWSerInfo();
int GetCfgSerInfo();
int GetPBSerInfo();
void ResolveFWSerDomainCallBack(std::uint32_t addr, const char *text);
void ResolveCfgSerDomainCallBack(std::uint32_t addr, const char *text);
void ResolvePBSerDomainCallBack(std::uint32_t addr, const char *text);
std::uint32_t GetFWSerIP();
std::uint32_t GetCfgSerIP();

int GetVersionStr(char *text, unsigned kind);
int GetImageVersionStr(char *text, unsigned kind);
int GetVerMakeTimeStr(char *text, unsigned kind);
int GetImageVersionTimeStr(char *text, unsigned kind);

int GetBootFileUrl(const char *path, char *url);
int GetImgFileUrl(const char *path, char *url);
int GetWebPageFileUrl(const char *path, char *url);
int GetIVRToneFileUrl(const char *path, char *url);
int GetNMMIBFileUrl(const char *path, char *url);
int GetCommonCfgFileUrl(const char *path, char *url);
int GetFactoryCfgFileUrl(const char *path, char *url);
int GetPhoneBookFileUrl(const char *path, char *url);
int GetUnifontFileUrl(const char *path, char *url);

// Free kilobytes (MemFree + Buffers + Cached of "/proc/meminfo"); flag 0 logs them.
int free_mem(int flag);
// The sum of a meminfo text (the parser behind free_mem).
int free_mem_text(const char *text, int flag);
int GetMemFree(const char *text, const char *label);
void show_meminfo();
