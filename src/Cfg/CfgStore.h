// Life of the configuration record: loading at start-up, committing every
// change as a whole save (text, write, read-back, rebuild), factory reset,
// and the small file and password services of the store.
#pragma once

#include <cstdint>

#include "Cfg/CfgRecord.h"
#include "RTOS/oss/vos/hook_slots.h"

extern char CfgFileBuffer[16384];
extern FeaturesAttrStruct OldFeaturesAttr;
extern const char SipCAfileName[];

// Start-up: defaults, link address, stored file (or a new one), rebuild.
void CfgProc();
// Reads "/tmp/cfg.bin" into `buf` (16,384 bytes, zeroed by the caller) and
// applies it; 0, or -1 when the file cannot be opened or read.
int GetCfgFromFlash(char *buf);
// Commits the record: text, write, read-back check, rebuild. 0, or -1 when
// the file could not be written or does not read back as written: then the
// record in memory keeps the new values and the derived state is rebuilt
// from it (callers that ignore the result behave as before). The global
// lock is held only while the text is built and while the derived state is
// rebuilt; the file is written under the store's lock alone. A caller that
// holds the global lock gives it up while it waits for another save.
int SaveCfg2Flash(int flag);
int SaveCallInfo2Flash();

// Holds the store's lock for its life: a request that sets keys and then
// saves holds it across both, so another request's save cannot come between
// (recursive; saves and factory resets take it too). Taken while holding the
// global lock, it releases that lock during the wait and takes it back.
class CfgStoreGuard
{
  public:
    CfgStoreGuard();
    ~CfgStoreGuard();
    CfgStoreGuard(const CfgStoreGuard &) = delete;
    CfgStoreGuard &operator=(const CfgStoreGuard &) = delete;
};

// One request: applies a text through the reader and saves, under the
// store's lock. The save's result.
int CfgPostAndSave(char *text, int len, int IEFlag, int CommonFlag);

// Time the saves and factory resets held the global lock (counted under
// it), for the benchmark.
struct CfgSaveTimes {
    uint64_t globalLockNs;
};
extern CfgSaveTimes gCfgSaveTimes;
// Factory file (or defaults) over the configuration file, VPN file removed,
// restart of kind 7.
void RestoreFactoryCfg();
void remove_config_file();

// Number of PEM certificates in the file when every one parses, else 0.
int CfgCheckCAfile(const char *path);
// Stores an uploaded CA file when it holds at least one certificate and
// nothing that fails to parse; a refused upload keeps the old file.
int CAcertFileSave(const char *buf, unsigned len);
int DelCAcertFile();

// setSecurityPassword(<account>,<old>,<new>): 0 changed, 1 refused.
int ProcessSecurityParas(const char *para);
void CopyToCommandStr(char *dest, const char *src);
void GetParaStr(char *dest, const char *src, unsigned maxlen);

CfgStructTg *GetCfgPtr();
char *CfgGetLoginUserName(int type);

// The steps of the derived state, in rebuild order; the store runs its own
// and the wiring fills those of its neighbours. An empty step is skipped.
// When each step runs (start, save) is the store's (CfgStore.cpp).
// clang-format off
#define CFG_REBUILD_STEPS_SLOTS(X) \
    X(CfgSetRingCadence, void()) \
    X(UpdateTervaloCfgST, void()) \
    X(UpdateAccountInfo, void()) \
    X(UpdateCallForwardInfo_Global, void()) \
    X(UpdateFxoCfg, void()) \
    X(UpdateCustomKeySeting, void()) \
    X(SetVlanConfig, void()) \
    X(SetPPPoEConfig, void()) \
    X(Set802_1XConfig, void()) \
    X(startup_VPN, void()) \
    X(protocol_ctl, void()) \
    X(UpdateHardwareVolume, void()) \
    X(DigitMapLibInit, void()) \
    X(ReloadRegisterCall, void()) \
    X(CfgCodecSetting, void())
HOOK_TABLE(CfgRebuildStepTable, CFG_REBUILD_STEPS_SLOTS);
#define CFG_REBUILD_STEP_ID(name, ...) name,
enum class CfgStep : int { CFG_REBUILD_STEPS_SLOTS(CFG_REBUILD_STEP_ID) Count };
#undef CFG_REBUILD_STEP_ID
// clang-format on
extern CfgRebuildStepTable CfgRebuildSteps;
// Runs one step; false when it is empty (or no step).
bool CfgRunRebuildStep(CfgStep step);
// Runs the steps marked for start-up (atSave false) or for a save.
void CfgRebuild(bool atSave);

// Other services of neighbouring subsystems the store calls; null entries
// are skipped (their subsystem is not running).
// clang-format off
#define CFG_STORE_SERVICES_SLOTS(X) \
    X(ClearViews, void()) /* zero network view, server flags, account table */ \
    X(SetIpAddr4Exp, void()) /* expansion-link address as static default */ \
    X(SipApi_CallBackFuncReg, void()) \
    X(OldTimeZoneTransToNew, void()) \
    X(CfgChangeFeatureCodePro, void()) \
    X(UpdateCallTerm, void()) \
    X(UpdateProvisionServerInfo, void()) \
    X(GuiRestore2FactoryMode, void()) \
    X(NeedReboot, void(int kind)) \
    /* The TLS side's check of a stored CA file (its summary and trust flag); */ \
    /* given the mapped host path. */ \
    X(CheckCAfile, int(const char *path))
HOOK_TABLE(CfgStoreServices, CFG_STORE_SERVICES_SLOTS);
// clang-format on
extern CfgStoreServices gCfgStoreServices;

// Tests: every global of the store (record, maps, buffers, service tables,
// hooks, rebuild functions, account and network views) as at program start.
void CfgStoreResetForTest();
