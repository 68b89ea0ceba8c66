// The firmware pass of the phones, one function per protocol on one walk:
// what differs is the client, the log word, and how a failed connection or a
// TFTP time-out ends the walk.
#include "RTOS/midware/fwfetch/fw_fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "BSP/board.h"
#include "BSP/bsp_files.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "MS/ms_tone.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/upgrade/upgrade.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"
#include "iNet/ftpc/ftpc.h"
#include "iNet/httpc/httpc.h"
#include "iNet/tftpc/tftpc.h"
#include "phone/ext_board.h"
#include "phone/ext_screen.h"
#include "tls/httpsc/httpsc.h"

namespace
{

// Brings the phone's firmware parts from one server into the shared ImageBuffer and stores each
// before the next download overwrites it. FirmWare drives the walk; Fetch and Font choose the
// client from the Server record, and NEED_REBOOT is called at the end if something was stored that
// needs it. Apart from the walk, BroadSoft downloads directory and call log text into a buffer of
// its own. upgrade_notify_wait_lcm holds an upgrade back until the screen has answered through
// LcmUpgradeWaitFlag, and two callbacks raise flags or start the image load.
constexpr long kFontLen = 23275812;
// Serves as allocation size, client limit and scan bound in BroadSoft, which keeps the three in
// step.
constexpr int kBSDirBuf = 64512;
constexpr WORD16 EV_LCM_UPGRADE_WAIT = 50;
constexpr int kLcmWaitStep = 100;   // ticks
constexpr int kLcmResends = 6;      // notices after the first
constexpr int kLcmReleaseSteps = 5; // steps for the screen to let go
constexpr int kLcmGiveUpSleep = 9000;

// Where one walk fetches from. The pointers are borrowed from the caller and must stay valid until
// the walk returns; path may be null, and addr is 0 for TFTP.
struct Server {
    ProvProto p;
    const char *host; // the address text for TFTP
    std::uint32_t addr;
    std::uint16_t port;
    const char *path;
};

// One file into ImageBuffer: its length, 0 / -1 / -2 on failure, -3 on a
// TFTP time-out; *lost is set when the connection could not be made.
int Fetch(const Server &s, const char *name, bool *lost)
{
    char url[512];
    if (s.path != nullptr && s.path[0] != '\0')
        std::snprintf(url, sizeof url, "%s/%s", s.path, name);
    else
        std::snprintf(url, sizeof url, "%s", name);
    char *buf = reinterpret_cast<char *>(ImageBuffer);
    // Fresh for each call, so *lost speaks of this file only and not of an earlier one.
    std::uint16_t connect = 0;
    int len = -1;
    switch (s.p) {
    case ProvProto::Tftp:
        len = boot_tftp_url(s.host, s.port, buf, url);
        break;
    case ProvProto::Http:
        len = HTTPGetFile(s.host, s.addr, s.port, url, buf, &connect);
        break;
    case ProvProto::Https:
        len = HttpsGetFile(s.host, s.addr, s.port, url, buf, &connect);
        break;
    case ProvProto::Ftp:
        // FTP takes the directory and the name apart, so url is not used here.
        len = FTPGetFile(s.host, s.addr, s.port, s.path != nullptr ? s.path : "", name, buf, &connect);
        break;
    }
    *lost = connect == 0xFFFF;
    // Both formats take the same three arguments, which lets one call serve success and failure.
    zv_printf(len > 0 ? "%s Got %s, len %d\n" : "%s Got %s Fail (%d)\n", ProvProtoWord(s.p), name, len);
    return len;
}

// The archives' check: the screen side's, which refuses every archive here.
int TarLegal(const char *folder, const char *name)
{
    char where[64];
    std::snprintf(where, sizeof where, "%s%s", folder, name);
    return CheckTarLegal(where);
}

// Fetches the font by its own URL and returns the client's result unchanged. The connection word
// stays local, so a lost connection here looks like any other failure to the caller.
int Font(const Server &s)
{
    char url[512] = "";
    GetUnifontFileUrl(s.path, url);
    SetCurUpgradeInfo(12, nullptr);
    char *buf = reinterpret_cast<char *>(ImageBuffer);
    std::uint16_t connect = 0;
    switch (s.p) {
    case ProvProto::Tftp:
        return Unifont_tftp_url(s.host, s.port, buf, url);
    case ProvProto::Http:
        return HTTPGetUnifontFile(s.host, s.addr, s.port, url, buf, &connect);
    case ProvProto::Https:
        return HttpsGetFile(s.host, s.addr, s.port, url, buf, &connect);
    case ProvProto::Ftp:
        return FTPGetUnifontFile(s.host, s.addr, s.port, s.path != nullptr ? s.path : "", UnifontFileName,
                                 buf, &connect);
    }
    return -1;
}

// True only for TFTP with -3. The same number from another client is treated as an ordinary failed
// file.
bool TimedOut(const Server &s, int len, const char *what)
{
    if (s.p != ProvProto::Tftp || len != -3)
        return false;
    zv_printf("TFTP got %s TimeOut, Upgrade Abort!\n", what);
    return true;
}

// Runs the whole walk. The result is -1 only when a TFTP fetch timed out; it is 0 otherwise, even
// if no file could be fetched or stored.
int FirmWare(const Server &s)
{
    // Over HTTP and HTTPS a lost connection ends the walk at the boot file or image. FTP goes on
    // to the next file instead.
    const bool web = s.p == ProvProto::Http || s.p == ProvProto::Https;
    bool reboot = false, restart = false, lost = false;
    char *buf = reinterpret_cast<char *>(ImageBuffer);

    // 1. Boot file.
    SetCurUpgradeInfo(1, BootFileName);
    int len = Fetch(s, BootFileName, &lost);
    if (TimedOut(s, len, "boot firmware"))
        return -1;
    if (web && lost)
        return 0;
    // The first 512 bytes are a head that is written separately from the body. The length test
    // comes first so that the body cannot be empty or negative: a file of 2,560 bytes leaves 2,048
    // for WriteImage2Flash.
    if (len > 512 && VersionFileCheck(ImageBuffer, 0, static_cast<std::size_t>(len)) == 0) {
        const int w = WriteImage2Flash(buf + 512, len - 512, 0);
        if (!web || w == 0)
            WriteImgFileHead(buf, 512, 2);
        if (CheckVersionFromFlash(0, buf) == 0)
            zv_printf("######Check BOOT in Flash OK!!! Upgrade BOOT Success!!!\n");
        else
            zv_printf("######Check BOOT in Flash Fail!!! Upgrade BOOT Fail!!!\n");
        reboot = true;
    }
    // 2. Firmware image.
    SetCurUpgradeInfo(2, ImgFileName);
    len = Fetch(s, ImgFileName, &lost);
    if (TimedOut(s, len, "img firmware"))
        return -1;
    if (web && lost)
        return 0;
    // Only the length is passed on; the image itself is still in ImageBuffer, so nothing may reuse
    // the buffer before this call.
    if (len > 0 && ProcessFirmWareUpgrade(len) == 0)
        reboot = true;
    // 3. Font, unless the right one is there.
    const long have = get_Unifont_size("/zvfs/unifont.ttf");
    // Size is the only test: a font of exactly 23,275,812 bytes is kept and its content is not
    // compared. Any other size leads to a new download.
    if (have != kFontLen) {
        // A font of the wrong size is removed before the download. If that then fails, the next
        // walk finds size 0 and tries again.
        if (have != 0)
            unlink(host::path("/zvfs/unifont.ttf").c_str());
        len = Font(s);
        if (TimedOut(s, len, "unifont"))
            return -1;
    }
    // 4. Ring files 4..8.
    for (int n = 4; n <= 8; n++) {
        char name[16];
        std::snprintf(name, sizeof name, "ring%d.bin", n);
        // Ring files report as 14 to 18, their number plus 10.
        SetCurUpgradeInfo(n + 10, nullptr);
        len = Fetch(s, name, &lost);
        if (TimedOut(s, len, name))
            return -1;
        // Leaves only the ring loop; the archives below are still tried.
        if (web && lost)
            break;
        // The tone information is refreshed only for a ring file that was really written.
        if (len > 0 && WriteRingFile2Flash(buf, len, n) > 0)
            MSUpdateRingToneInfo(static_cast<unsigned>(n));
    }
    // 5., 6. Resource and language archives.
    struct Archive {
        const char *name;
        int kind;
        // Accepted lengths, both ends included. For zvpres.tar that means more than 100 KiB
        // (102,400 bytes) and less than 1 MiB; Language.tar may have any positive length.
        int min, max;
    } const archives[] = {{"zvpres.tar", 19, 102401, 1048575}, {"Language.tar", 20, 1, 0x7FFFFFFF}};
    for (const Archive &a : archives) {
        SetCurUpgradeInfo(a.kind, nullptr);
        len = Fetch(s, a.name, &lost);
        if (TimedOut(s, len, a.name))
            return -1;
        // Also catches failed fetches, since 0 and negative results lie below both minimums.
        if (len < a.min || len > a.max)
            continue;
        if (TarLegal("/tmp/", a.name) != 0) {
            zv_printf("%s %s refused by the archive check\n", ProvProtoWord(s.p), a.name);
            continue;
        }
        char dest[32];
        std::snprintf(dest, sizeof dest, "/zvfs/%s", a.name);
        // A short write does not count, so it asks for no restart on its own.
        if (WriteTarFile2Flash(buf, len, dest) == len)
            restart = true;
    }
    // 7. The marks.
    if (reboot) {
        zv_printf(s.p == ProvProto::Tftp
                      ? "TFTP Update completed!!!!!!!\nNext reboot!!!!!!!!!!! \n"
                      : "RTOS_Upgrade: Update completed!!!!!!!\nNext reboot!!!!!!!!!!! \n");
        // A stored boot file or image takes precedence: if an archive was stored too, only this
        // one request is made.
        NEED_REBOOT(2);
    } else if (restart) {
        NEED_REBOOT(4);
    }
    return 0;
}

// One directory-service fetch; `event` 1 directory, 2 call log.
int BroadSoft(int index, int event, const char *url, std::uint16_t port)
{
    const char *name = event == 1 ? "BroadSoftPhoneBook" : "BroadSoftCallLog";
    // Checked before the buffer is taken, so this return has nothing to give back. Past the
    // allocation, each path runs through RetMCB.
    if (index < 0 || index > 6 || url == nullptr)
        return -1;
    char *text = static_cast<char *>(GetMCB(kBSDirBuf));
    if (text == nullptr)
        return -1;
    // Leaves an empty text if the client writes nothing, so the length scan below does not read
    // leftover bytes.
    text[0] = '\0';
    const char *p = std::strncmp(url, "http://", 7) == 0 ? url + 7 : url;
    const char *slash = std::strchr(p, '/');
    int put = -1;
    if (slash == nullptr) {
        zv_printf("%s: URL( %s ) is illegal!!\r\n", name, url);
    } else {
        char host[128];
        std::snprintf(host, sizeof host, "%.*s", static_cast<int>(slash - p), p);
        // These globals describe the running request and the event is cleared right after it, so
        // two fetches must not overlap.
        BSServiceId = index;
        IsBSServiceEvent = event;
        const int n = HTTPCBSDirUrlProc(host, port != 0 ? port : 80, slash + 1, text, kBSDirBuf);
        IsBSServiceEvent = 0;
        // The scan is bounded by the buffer size, so a reply that fills the buffer without a NUL
        // does not run past its end.
        const int len = static_cast<int>(strnlen(text, kBSDirBuf));
        // The index goes into the slot of its own kind and the other slot gets 0: directory 3
        // passes 3, 0, 0 and call log 3 passes 0, 3, 1.
        if (n > 0 && len > 0)
            put = WriteBroadSoftCallInfo2Flash(text, len, event == 1 ? index : 0, event == 2 ? index : 0,
                                               event - 1);
    }
    RetMCB(text);
    return put;
}

// Sends the notice if the screen process exists and does nothing otherwise. The caller is not told
// which, so a missing screen shows up as a time-out.
void NotifyLcmUpgrade()
{
    PID lcm{};
    // GET_PID always answers 0; a missing process is pno 255.
    if (GET_PID("LCMEntry", &lcm) == 0 && lcm.pno != ROS_NULL_PNO) {
        const std::int32_t one = 1;
        TPMsg(EV_LCM_UPGRADE_WAIT, &one, sizeof one, lcm);
    }
}

// The screen did not answer: the reboot takes over while the thread sleeps.
void LcmGiveUp(const char *why)
{
    // The sleep lasts 9,000 ticks, 90 times the polling step. It does return if the reboot has not
    // come by then.
    zv_printf("%s", why);
    NEED_REBOOT(1);
    taskDelay(kLcmGiveUpSleep);
}

} // namespace

// Atomic because the waiting thread polls it while the receiver of the screen's answer sets it.
std::atomic<int> LcmUpgradeWaitFlag{0};

// Two waits in a row: first for any answer, then for the value 2. A screen that answers 2 straight
// away passes both.
void upgrade_notify_wait_lcm()
{
    // A screen that has not finished starting gets no notice, and the upgrade goes ahead without
    // waiting.
    if (GuiResatartFinished() == 0)
        return;
    LcmUpgradeWaitFlag.store(0); // an answer to an earlier notice does not count
    NotifyLcmUpgrade();
    for (int resent = 0; LcmUpgradeWaitFlag.load() == 0; resent++) {
        taskDelay(kLcmWaitStep);
        // Looks again after the sleep, so an answer that came meanwhile causes neither another
        // notice nor a time-out.
        if (LcmUpgradeWaitFlag.load() != 0)
            break;
        // Tested after the wait, so the last notice gets its full step too: seven notices and
        // seven waits of 100 ticks, 700 in all, before giving up.
        if (resent == kLcmResends) {
            LcmGiveUp("RTOS_Upgrade: Wait GUI Receive DeviceUpgradeEvent Timeout!!!!\n");
            return;
        }
        NotifyLcmUpgrade();
    }
    // The flag is read before the step count, so a release during the fifth and last wait still
    // counts.
    for (int step = 0; LcmUpgradeWaitFlag.load() < 2; step++) {
        if (step == kLcmReleaseSteps) {
            LcmGiveUp("RTOS_Upgrade: Wait GUI Release Resource Timeout!!!!\n");
            return;
        }
        taskDelay(kLcmWaitStep);
    }
}

int BroadSoftPhoneBookPro(int group)
{
    const unsigned g = static_cast<unsigned>(group);
    // The range is tested here although BroadSoft tests it as well, because the URL and port are
    // looked up before that call. A negative group would otherwise reach the lookups as a huge
    // unsigned number.
    return group < 0 || group > 6 ? -1 : BroadSoft(group, 1, CfgGetBSPBUrl(g), CfgGetBSPBPort(g));
}

int BroadSoftCallLogPro(int log)
{
    const unsigned l = static_cast<unsigned>(log);
    // As for the directories, the conditional keeps the lookups from running with a log outside 0
    // to 6.
    return log < 0 || log > 6 ? -1 : BroadSoft(log, 2, CfgGetBSCLUrl(l), CfgGetBSCLPort(l));
}

// A null path, a failed stat and an empty file all give 0, so callers cannot tell a missing file
// from an empty one.
long get_Unifont_size(const char *path)
{
    struct stat st {
    };
    if (path == nullptr || stat(host::path(path).c_str(), &st) != 0)
        return 0;
    return static_cast<long>(st.st_size);
}

// The walk reads only the address text for TFTP, hence the 0 in place of a numeric address.
int GetFirmWareByTFTP(const char *addr, std::uint16_t port, const char *path)
{
    return FirmWare({ProvProto::Tftp, addr, 0, port, path});
}
int GetFirmWareByHTTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    return FirmWare({ProvProto::Http, host, addr, port, path});
}
int GetFirmWareByHTTPS(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    return FirmWare({ProvProto::Https, host, addr, port, path});
}
int GetFirmWareByFTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    return FirmWare({ProvProto::Ftp, host, addr, port, path});
}
// The single font fetches skip the size test of the full walk, so they download even when the
// right font is already there. A TFTP time-out comes back as -3.
int GetUnifontByTFTP(const char *addr, std::uint16_t port, const char *path)
{
    return Font({ProvProto::Tftp, addr, 0, port, path});
}
int GetUnifontByHTTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    return Font({ProvProto::Http, host, addr, port, path});
}
int GetUnifontByHTTPS(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    return Font({ProvProto::Https, host, addr, port, path});
}
int GetUnifontByFTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    return Font({ProvProto::Ftp, host, addr, port, path});
}

// Modes 0 and 1 only raise the flag and leave the upgrade to whoever reads it; mode 2 starts the
// load at once. Other modes change nothing.
void NeedUpGradeCallback()
{
    const unsigned mode = CfgGetCheckFirmwareMode();
    if (mode == 0 || mode == 1) {
        NeedUpGradeFlag.store(1);
    } else if (mode == 2) {
        // Cleared before the load starts, so the same upgrade is not also left pending.
        NeedUpGradeFlag.store(0);
        NeedStartLoadImg();
    }
}

void ReqPBXmlUpgradeCallBack()
{
    // Only marks the request; no download happens in this callback.
    NeedUpGradePB.store(1);
}
