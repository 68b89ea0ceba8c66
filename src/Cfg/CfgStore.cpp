#include "Cfg/CfgStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "BSP/cfgfile/BspCfgFile.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgText.h"
#include "Cfg/CfgWriter.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"

char CfgFileBuffer[16384];
CfgSaveTimes gCfgSaveTimes;
FeaturesAttrStruct OldFeaturesAttr;
const char SipCAfileName[] = "/zvcfg/sip.pem";
CfgStoreServices gCfgStoreServices = {
    .ClearViews =
        [] {
            std::memset(&TervaloCfg, 0, sizeof TervaloCfg);
            TervaloCfg.dwTimeOffset = CFG_TIME_OFFSET_NONE;
            CfgZeroAccountView();
        },
    .SetIpAddr4Exp = [] { SetIpAddr4Exp(&CfgBuffer); },
};
HOOK_TABLE_REPORT(gCfgStoreServices);

namespace
{

const char kCfgFile[] = "/tmp/cfg.bin";
const char *const kRemoveFiles[] = {"/zvcfg/vpn/vpn.cnf"};

// The store's own lock: saves and factory resets share CfgFileBuffer and the
// file, and a request holds it across its set and save (CfgStoreGuard).
// Recursive, so a rebuild step or a request may save again. It is taken
// before the global lock, never waited for while holding it.
std::recursive_mutex gStoreMutex;

// The global lock, held only while the record is read into text and while
// the derived state is rebuilt; the time it is held is counted.
struct GlobalLock {
    GlobalLock()
    {
        taskLock();
        start = std::chrono::steady_clock::now();
    }
    ~GlobalLock()
    {
        gCfgSaveTimes.globalLockNs += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count());
        taskUnlock();
    }
    std::chrono::steady_clock::time_point start;
};

// Reads the configuration file whole into `buf` (16,384 bytes, zeroed by
// the caller); the bytes read, or -1.
long ReadCfgFile(char *buf)
{
    int fd = host::open(kCfgFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < sizeof CfgFileBuffer) {
        ssize_t r = ::read(fd, buf + got, sizeof CfgFileBuffer - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            ::close(fd);
            return -1;
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    return static_cast<long>(got);
}

// The read-back of a save: the file must hold the text just written. It is
// compared, not applied again: applying it would undo a change another
// thread made to the record after the text was built.
int CheckReadBack()
{
    static char back[sizeof CfgFileBuffer];
    std::memset(back, 0, sizeof back);
    if (ReadCfgFile(back) != static_cast<long>(sizeof back) ||
        std::memcmp(back, CfgFileBuffer, sizeof back) != 0) {
        zv_printf("SaveCfg2Flash: read-back differs from the saved text\n");
        return -1;
    }
    return 0; // its head holds CfgCheckSum as it is
}

// Serialises the record into CfgFileBuffer; -1 when it does not fit.
int BuildText()
{
    std::memset(CfgFileBuffer, 0, sizeof CfgFileBuffer);
    return Codec_CfgBuf_to_str(&CfgBuffer, CfgFileBuffer);
}

bool SameText(const char *a, const char *b)
{
    // Constant-time over the longer text: the old password is checked here.
    size_t la = std::strlen(a), lb = std::strlen(b), n = la > lb ? la : lb;
    unsigned char diff = static_cast<unsigned char>(la != lb);
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

// At start the start sequence sets the codec chips itself; after a save only
// phones need it again.
void CfgCodecSettingAfterSave()
{
    if (IsPhone == 1)
        CfgCodecSetting();
}

} // namespace

CfgRebuildStepTable CfgRebuildSteps = {
    .CfgSetRingCadence = CfgSetRingCadence,
    .UpdateTervaloCfgST = [] { UpdateTervaloCfgST(&CfgBuffer, &TervaloCfg); },
    .UpdateAccountInfo = UpdateAccountInfo,
    .UpdateCallForwardInfo_Global = UpdateCallForwardInfo_Global,
    .UpdateFxoCfg = UpdateFxoCfg,
    .UpdateHardwareVolume = UpdateHardwareVolume,
    .CfgCodecSetting = CfgCodecSettingAfterSave,
};
HOOK_TABLE_REPORT(CfgRebuildSteps);

namespace
{

// When each step runs, indexed by the step.
struct StepRow {
    CfgStep step;
    void (*CfgRebuildStepTable::*fn)();
    bool atStart;
    bool atSave;
};
// clang-format off
constexpr StepRow kSteps[] = {
    {CfgStep::CfgSetRingCadence, &CfgRebuildStepTable::CfgSetRingCadence, true, true},
    {CfgStep::UpdateTervaloCfgST, &CfgRebuildStepTable::UpdateTervaloCfgST, true, true},
    {CfgStep::UpdateAccountInfo, &CfgRebuildStepTable::UpdateAccountInfo, true, true},
    {CfgStep::UpdateCallForwardInfo_Global, &CfgRebuildStepTable::UpdateCallForwardInfo_Global, true, true},
    {CfgStep::UpdateFxoCfg, &CfgRebuildStepTable::UpdateFxoCfg, true, true},
    {CfgStep::UpdateCustomKeySeting, &CfgRebuildStepTable::UpdateCustomKeySeting, false, true},
    {CfgStep::SetVlanConfig, &CfgRebuildStepTable::SetVlanConfig, true, false},
    {CfgStep::SetPPPoEConfig, &CfgRebuildStepTable::SetPPPoEConfig, true, true},
    {CfgStep::Set802_1XConfig, &CfgRebuildStepTable::Set802_1XConfig, true, true},
    {CfgStep::startup_VPN, &CfgRebuildStepTable::startup_VPN, true, false},
    {CfgStep::protocol_ctl, &CfgRebuildStepTable::protocol_ctl, true, true},
    {CfgStep::UpdateHardwareVolume, &CfgRebuildStepTable::UpdateHardwareVolume, true, true},
    {CfgStep::DigitMapLibInit, &CfgRebuildStepTable::DigitMapLibInit, false, true},
    {CfgStep::ReloadRegisterCall, &CfgRebuildStepTable::ReloadRegisterCall, false, true},
    {CfgStep::CfgCodecSetting, &CfgRebuildStepTable::CfgCodecSetting, false, true},
};
// clang-format on
static_assert(std::size(kSteps) == static_cast<std::size_t>(CfgStep::Count), "a row for every rebuild step");
constexpr bool rows_in_step_order()
{
    for (std::size_t i = 0; i < std::size(kSteps); ++i)
        if (static_cast<std::size_t>(kSteps[i].step) != i)
            return false;
    return true;
}
static_assert(rows_in_step_order(), "the rows are indexed by the step");

} // namespace

bool CfgRunRebuildStep(CfgStep step)
{
    const auto i = static_cast<std::size_t>(step);
    if (i >= std::size(kSteps))
        return false;
    void (*fn)() = CfgRebuildSteps.*kSteps[i].fn;
    if (fn == nullptr)
        return false;
    fn();
    return true;
}

void CfgRebuild(bool atSave)
{
    for (const StepRow &row : kSteps)
        if (atSave ? row.atSave : row.atStart)
            CfgRunRebuildStep(row.step);
}

int GetCfgFromFlash(char *buf)
{
    if (buf == nullptr)
        return -1;
    long got = ReadCfgFile(buf);
    if (got < 0)
        return -1;
    if (got == 0)
        return 0; // an empty file leaves the defaults and is not rewritten
    CfgCheckSum = GetCfgCheckSum(buf);
    CfgApplyStoredText(buf, static_cast<int>(sizeof CfgFileBuffer));
    return 0;
}

void CfgProc()
{
    const CfgStoreServices &s = gCfgStoreServices;
    if (s.ClearViews)
        s.ClearViews();
    std::memset(CfgFileBuffer, 0, sizeof CfgFileBuffer);
    SetDefaultCfg(&CfgBuffer);
    if (s.SetIpAddr4Exp)
        s.SetIpAddr4Exp();
    if (s.SipApi_CallBackFuncReg)
        s.SipApi_CallBackFuncReg();
    if (GetCfgFromFlash(CfgFileBuffer) != 0) {
        CfgCheckSum = 0;
        if (BuildText() < 0 || WriteCfg2Flash(CfgFileBuffer, sizeof CfgFileBuffer) != 0)
            zv_printf("CfgProc FlashWrite Fail\n");
    }
    if (s.OldTimeZoneTransToNew)
        s.OldTimeZoneTransToNew();
    if (std::strcmp(CompanyStr, "lumeno") == 0) {
        CfgCopyText(CfgBuffer.DialTone, "f1=500@-13,f2=500@-13,c=150/250;");
        std::memset(CfgBuffer.CheckInviteUserId, 1, sizeof CfgBuffer.CheckInviteUserId);
    }
    if (IsPhone == 1)
        std::memset(CfgBuffer.BellStyleConference, 0, sizeof CfgBuffer.BellStyleConference);
    if (std::strcmp(CompanyStr, "Murenne") == 0 && DeviceType == DEVICE_TYPE_RING_LED_PHONE_A &&
        DevSubType == 2 && HwSubType != 2)
        CfgBuffer.SpecialFeature[0] = 'm';
    TempCheckProgKeySetting();
    CfgRebuild(false);
    OldFeaturesAttr = CfgBuffer.StFeatruesAttr;
    GetProductTypeStr();
}

int SaveCfg2Flash(int)
{
    CfgStoreGuard store;
    int rc = -1;
    {
        GlobalLock global;
        CfgCopyText(CfgBuffer.CfgFlagStr, "5678");
        CfgCopyText(CfgBuffer.Version, "1.0.0.1");
        rc = BuildText();
    }
    // Written, synced and read back under the store's lock alone; a caller
    // that holds the global lock (a process, the screen) gives it up
    // meanwhile and has it back as deep as it held it.
    int depth = 0;
    while (taskLockOwned()) {
        taskUnlock();
        ++depth;
    }
    if (rc >= 0)
        rc = WriteCfg2Flash(CfgFileBuffer, sizeof CfgFileBuffer);
    if (rc == 0) {
        zv_printf("SaveCfg2Flash:save Cfg file to Flash Sucessed!\n");
        rc = CheckReadBack();
    } else {
        // Not written: keep the new values in memory, rebuild from them.
        zv_printf("SaveCfg2Flash:save Cfg file to Flash Fail!\n");
    }
    while (depth-- > 0)
        taskLock();
    GlobalLock global;
    CfgRebuild(true);
    const CfgStoreServices &s = gCfgStoreServices;
    if (std::memcmp(&CfgBuffer.StFeatruesAttr.STForward_Attr, &OldFeaturesAttr.STForward_Attr,
                    sizeof(ForwardStruct)) != 0) {
        if (s.CfgChangeFeatureCodePro)
            s.CfgChangeFeatureCodePro();
        OldFeaturesAttr.STForward_Attr = CfgBuffer.StFeatruesAttr.STForward_Attr;
    }
    if (s.UpdateCallTerm)
        s.UpdateCallTerm();
    if (s.UpdateProvisionServerInfo)
        s.UpdateProvisionServerInfo();
    GetProductTypeStr();
    return rc == 0 ? 0 : -1;
}

// A caller that holds the global lock (the screen bridge saves under it)
// must not wait for the store's lock with it: the holder may need the global
// lock to finish its save. It gives the global lock up while it waits and
// takes it back as deep as it held it.
CfgStoreGuard::CfgStoreGuard()
{
    if (gStoreMutex.try_lock())
        return;
    int depth = 0;
    while (taskLockOwned()) {
        taskUnlock();
        ++depth;
    }
    gStoreMutex.lock();
    while (depth-- > 0)
        taskLock();
}
CfgStoreGuard::~CfgStoreGuard()
{
    gStoreMutex.unlock();
}

int CfgPostAndSave(char *text, int len, int IEFlag, int CommonFlag)
{
    CfgStoreGuard store;
    GetPostCfg(text, len, IEFlag, CommonFlag);
    return SaveCfg2Flash(0);
}

int SaveCallInfo2Flash()
{
    return SaveCfg2Flash(0);
}

void remove_config_file()
{
    for (const char *f : kRemoveFiles) {
        zv_printf("Ready Remove the file[%s]\n", f);
        std::string p = host::path(f);
        struct stat st;
        if (::stat(p.c_str(), &st) != 0) {
            zv_printf("The file [%s] wanted to remove is None\n", f);
        } else if (::unlink(p.c_str()) == 0) {
            zv_printf("Removed file:[%s] successfully\n", f);
        } else {
            zv_printf("Remove file:[%s] failed\n", f);
        }
    }
}

void RestoreFactoryCfg()
{
    {
        CfgStoreGuard store;
        if (CopyFactoryCfg2CfgFile() == 0) {
            zv_printf("Restore factory_cfg setting\n");
        } else {
            int rc;
            {
                GlobalLock global;
                SetDefaultCfg(&CfgBuffer);
                // The expansion-link address belongs to the defaults of this
                // device as at the first start; without it the file would
                // hold the static address 0.0.0.0.
                if (gCfgStoreServices.SetIpAddr4Exp)
                    gCfgStoreServices.SetIpAddr4Exp();
                CfgCheckSum = 0;
                rc = BuildText();
            }
            if (rc >= 0 && WriteCfg2Flash(CfgFileBuffer, sizeof CfgFileBuffer) == 0)
                zv_printf("Restore factory setting\n");
            else
                zv_printf("RestoreFactoryCfg FlashWrite Fail\n");
        }
    }
    if (gCfgStoreServices.GuiRestore2FactoryMode)
        gCfgStoreServices.GuiRestore2FactoryMode();
    remove_config_file();
    if (gCfgStoreServices.NeedReboot)
        gCfgStoreServices.NeedReboot(7);
}

int CfgCheckCAfile(const char *path)
{
    if (path == nullptr)
        return 0;
    BIO *in = BIO_new_file(path, "r");
    if (in == nullptr)
        return 0;
    ERR_clear_error();
    int certs = 0;
    for (X509 *x; (x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) != nullptr; X509_free(x))
        ++certs;
    // The loop ends at the end of the file ("no start line") or at a
    // certificate that does not parse; the latter refuses the file.
    unsigned long err = ERR_peek_last_error();
    bool clean = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    BIO_free(in);
    return clean ? certs : 0;
}

int CAcertFileSave(const char *buf, unsigned len)
{
    if (buf == nullptr)
        return -1;
    uint16_t n = static_cast<uint16_t>(len);
    CfgStoreGuard store;
    // Checked before it replaces the file: a refused upload keeps the
    // certificates in use.
    int rc = BspReplaceFile(SipCAfileName, buf, n, [](const char *tmp) { return CfgCheckCAfile(tmp) > 0; });
    if (rc == -1) {
        zv_printf("CFG: open sip.pem fail!!!\n");
        return -1;
    }
    zv_printf("CFG: Write sip.pem %d Byte\n", static_cast<int>(n));
    if (rc != 0) {
        zv_printf("CFG: Check SIPS Certificate file fail!!!\n");
        return -1;
    }
    if (gCfgStoreServices.CheckCAfile)
        gCfgStoreServices.CheckCAfile(host::path(SipCAfileName).c_str());
    zv_printf("CFG: Import and check SIPS Certificate file OK\n");
    return static_cast<int>(n);
}

int DelCAcertFile()
{
    CfgStoreGuard store;
    BspReplaceFile(SipCAfileName, "", 0);
    if (gCfgStoreServices.CheckCAfile)
        gCfgStoreServices.CheckCAfile(host::path(SipCAfileName).c_str());
    if (CfgCheckCAfile(host::path(SipCAfileName).c_str()) > 0) {
        zv_printf("CFG: Del CAcertFile Fail!!!\n");
        return -1;
    }
    zv_printf("CFG: Del CAcertFile Success!!!\n");
    return 0;
}

void CopyToCommandStr(char *dest, const char *src)
{
    if (dest == nullptr)
        return;
    std::memset(dest, 0, 32);
    if (src == nullptr)
        return;
    size_t n = 0;
    while (n < 31 && src[n] != '\0' && src[n] != '(')
        ++n;
    std::memcpy(dest, src, n);
}

void GetParaStr(char *dest, const char *src, unsigned maxlen)
{
    if (dest == nullptr || src == nullptr)
        return;
    unsigned n = 0;
    while (n < maxlen && src[n] != '\0' && src[n] != ',' && src[n] != ')') {
        dest[n] = src[n];
        ++n;
    }
}

int ProcessSecurityParas(const char *para)
{
    if (para == nullptr || para[0] != '(')
        return 1;
    const char *admin = CfgDefaultTextOfKey(8681); // default LoginUser1
    bool isAdmin = admin != nullptr && std::strlen(para) >= 6 && std::strncmp(para + 1, admin, 5) == 0;
    size_t start = isAdmin ? 7 : 6;
    if (std::strlen(para) < start)
        return 1;
    const char *oldp = para + start;
    // One more than the field holds, so an overlong password is seen.
    char oldpw[32] = {}, newpw[32] = {};
    GetParaStr(oldpw, oldp, 30);
    const char *after = oldp + std::strlen(oldpw);
    if (*after != ',')
        return 1;
    GetParaStr(newpw, after + 1, 30);
    if (std::strlen(newpw) > 29)
        return 1; // the field keeps its terminator
    char *current = isAdmin ? CfgBuffer.AdminPassword : CfgBuffer.EndUserPassword;
    if (!SameText(oldpw, current))
        return 1;
    CfgCopyText(current, 30, newpw);
    if (gCfgSetterServices.umSetUserPassword) {
        const char *user = CfgGetLoginUserName(isAdmin ? 0 : 1);
        if (user != nullptr)
            gCfgSetterServices.umSetUserPassword(user, newpw);
    }
    return 0;
}

CfgStructTg *GetCfgPtr()
{
    return &CfgBuffer;
}

char *CfgGetLoginUserName(int type)
{
    if (type == 0)
        return CfgBuffer.LoginUser1;
    if (type == 1)
        return CfgBuffer.LoginUser2;
    return nullptr;
}
