// The upgrade thread "UpgradeTask": provisioning passes, the web firmware
// upgrade, phone book downloads, and on the module the update check that
// fetches the update files from the host phone, checks and stores them and
// asks for the reboot. ImageBuffer (RTOS/midware/img_buf.h) is its buffer.
#pragma once

#include <atomic>
#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

// Thread state: flags other threads set and the thread polls once a second.
extern std::atomic<int> NeedUpGradeFlag;
extern std::atomic<int> NeedUpGradePB;
extern std::atomic<int> DoingProvision;
extern std::atomic<int> update_busy;
extern int SendSetupCompleteFlag;
extern int ShowUpgradeFMInfo2LCM;
extern int Upgrade_Elapse1s, Upgrade_ElapseMinutes, Upgrade_ElapseDays;
extern unsigned CurCheckMinutes, CurPBCheckDays;
extern int PhoneBookLen;

struct update_files_table_t {
    char request_file_name[32];
    char save_file_name[32];
    unsigned save_head_flag;
    unsigned off_set;
    char file_head_name[32];
    char file_path[32];
    unsigned file_size; // fetched lengths below it are processed
    std::uint8_t head_type;
    std::uint8_t cmp_name_flag;
    std::uint8_t safe_check_flag;
};
extern const update_files_table_t zv_update_files[8];

// What the thread asks of neighbours that stand above it or are not in.
// clang-format off
#define UPGRADE_HOOKS_SLOTS(X) \
    X(InitUpdateData, void()) /* the web upload's state (default: ImageFileLen 0) */ \
    /* Phone book downloads of the other clients into the buffer: the length, */ \
    /* or 0 / below on failure. Null: that protocol fails. */ \
    X(GetPhoneBookTFTP, int(const char *addr, std::uint16_t port, const char *url, char *buf)) \
    X(GetPhoneBookFTP, int(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, const char *file, char *buf)) \
    X(GetPhoneBookHTTPS, int(const char *host, std::uint32_t addr, std::uint16_t port, const char *url, char *buf)) \
    /* Once, when the first provisioning pass has freed the buffer: the start's */ \
    /* trim again, for the code that pass touched. Null: nothing. */ \
    X(FirstPassDone, void())
HOOK_TABLE(UpgradeHooks, UPGRADE_HOOKS_SLOTS);
// clang-format on
extern UpgradeHooks gUpgradeHooks;

int upgrade_thread();
void AutoProvisionRightNow();
int IsDoingProvision();
int update_status();
void UpgradeFirmWare();
// 0, or -1 when the check reached no file (link down, no host, every fetch
// failed): the screen then shows the failure.
int update_fw_regular();
// The update check as the expansion link starts it: a request that the
// upgrade thread runs in its next pass, once it holds the buffer and no check
// runs (within a running check it runs at once). 0.
int get_extra_source(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
// Runs the update check in the calling thread, which holds the buffer: 0,
// or -1 when no file came from the host.
int UpdateCheckRun(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
int WebUpgradeFirmWare();
int ProcessFirmWareUpgrade(int length);
void UpgradePhoneBook();
void CheckFwCallBack(int flag);
void CheckPBCallBack(int flag);
int GetPhoneBookByHTTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
int GetPhoneBookByTFTP(const char *addr, std::uint16_t port, const char *path);
int GetPhoneBookByFTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);
int GetPhoneBookByHTTPS(const char *host, std::uint32_t addr, std::uint16_t port, const char *path);

// The steps of the thread, for tests: start-up (after the network is
// ready), the wait for the screen, and one pass of the loop.
void UpgradeStartUp();
void UpgradeWaitScreen();
void UpgradePass();
void UpgradeResetForTest();
