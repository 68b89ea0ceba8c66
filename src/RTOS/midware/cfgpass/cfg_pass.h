// The configuration pass of the provisioning thread: the factory file, the
// device file and the device XML file from the configuration server over its
// protocol, each applied as it arrives. Nothing calls the pass in this build.
#pragma once

#include <cstdint>

void UpgradeCfgFile();
void CfgPassResetForTest();

// One file each into ImageBuffer, applied when it arrived; result 0.
// `connect` becomes 0xFFFF on a connection failure (or a TFTP time-out).
int GetFactoryCfgFileByTFTP(const char *addr, std::uint16_t port, const char *path, std::uint16_t *connect);
int GetCommCfgFileByTFTP(const char *addr, std::uint16_t port, const char *path, std::uint16_t *connect);
int GetMacCfgFileByTFTP(const char *addr, std::uint16_t port, const char *path, std::uint16_t *connect);
int GetXmlMacCfgFileByTFTP(const char *addr, std::uint16_t port, const char *path, std::uint16_t *connect);
#define VOIP_CFG_FETCH(name)                                                                                 \
    int name(const char *host, std::uint32_t addr, std::uint16_t port, const char *path,                     \
             std::uint16_t *connect);
VOIP_CFG_FETCH(GetFactoryCfgFileByHTTP)
VOIP_CFG_FETCH(GetFactoryCfgFileByHTTPS)
VOIP_CFG_FETCH(GetFactoryCfgFileByFTP)
VOIP_CFG_FETCH(GetCommCfgFileByHTTP)
VOIP_CFG_FETCH(GetCommCfgFileByHTTPS)
VOIP_CFG_FETCH(GetCommCfgFileByFTP)
VOIP_CFG_FETCH(GetMacCfgFileByHTTP)
VOIP_CFG_FETCH(GetMacCfgFileByHTTPS)
VOIP_CFG_FETCH(GetMacCfgFileByFTP)
VOIP_CFG_FETCH(GetXmlMacCfgFileByHTTP)
VOIP_CFG_FETCH(GetXmlMacCfgFileByHTTPS)
VOIP_CFG_FETCH(GetXmlMacCfgFileByFTP)
#undef VOIP_CFG_FETCH
