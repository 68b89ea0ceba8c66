// The phones' firmware pass over each protocol: boot file, image, font, ring
// files 4..8 and the resource and language archives from the firmware
// server into ImageBuffer, checked and stored. Nothing calls it in this build.
#pragma once

#include <atomic>
#include <cstdint>

int GetFirmWareByTFTP(const char *addr, std::uint16_t port, const char *path);
int GetFirmWareByHTTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
int GetFirmWareByHTTPS(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
int GetFirmWareByFTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
// The font into "/zvfs/unifont.ttf": its length, or 0 / below on failure.
int GetUnifontByTFTP(const char *addr, std::uint16_t port, const char *path);
int GetUnifontByHTTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
int GetUnifontByHTTPS(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
int GetUnifontByFTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
// Size in bytes of a device file, 0 when missing.
long get_Unifont_size(const char *path);

// A directory group (0..6) or call log (0..6) from its configured URL into
// its file: the length written, or -1.
int BroadSoftPhoneBookPro(int group);
int BroadSoftCallLogPro(int log);

void NeedUpGradeCallback();
void ReqPBXmlUpgradeCallBack();

// The screen's answer to the upgrade notice: 1 once it took the notice, 2
// once it has let go of what it holds. Set by whoever receives the screen's
// answer; nothing does in this build.
extern std::atomic<int> LcmUpgradeWaitFlag;
// Tells a started screen that an upgrade is coming and waits for its answer
// in 1 s steps, telling it again up to 6 times, then up to 5 s more for it to
// let go; without either it asks for a reboot and sleeps 90 s.
void upgrade_notify_wait_lcm();
