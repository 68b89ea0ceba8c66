// The upgrade thread: its start, its pass once a second, the periodic
// checks, the web firmware upgrade and the phone book download.
#include "RTOS/midware/upgrade/upgrade.h"

#include <arpa/inet.h>

#include <cstring>

#include "BSP/board.h"
#include "BSP/board_hooks.h"
#include "BSP/bsp_files.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_task.h"
#include "iNet/client/client.h"
#include "iNet/httpc/httpc.h"
#include "iNet/ip/net_ip.h"
#include "phone/ext_screen.h"

// Runs firmware checks, web firmware upgrades and phone book downloads from one thread, so that
// they take turns with the shared ImageBuffer. Other code asks for work by setting atomic flags;
// UpgradePass looks at them about once a second, takes the buffer, does the job and frees it. The
// same pass counts seconds into minutes and days, and these ticks raise the flags again when a
// configured interval has run out. UpgradeStartUp must run before the first pass, since it sets
// the first requests and the image header state.
std::atomic<int> NeedUpGradeFlag{0};
std::atomic<int> NeedUpGradePB{0};
std::atomic<int> DoingProvision{0};
std::atomic<int> update_busy{0};
int SendSetupCompleteFlag = 0;
int ShowUpgradeFMInfo2LCM = 0;
// Seconds run from 0 to 59 and start over; minutes and days keep growing until a reset.
int Upgrade_Elapse1s = 0, Upgrade_ElapseMinutes = 0, Upgrade_ElapseDays = 0;
// These count the ticks since the last periodic request, minutes for the firmware and days for the
// phone book, and return to 0 when a request is made.
unsigned CurCheckMinutes = 0, CurPBCheckDays = 0;
int PhoneBookLen = 0;

// Each hook is compared with null before its call; an empty slot has a fallback, is skipped or
// counts as a failed download.
UpgradeHooks gUpgradeHooks{};
HOOK_TABLE_REPORT(gUpgradeHooks);

// The link's update requests, run by the thread (upgrade_check.cpp).
bool UpgradeRunPendingCheck();
void UpgradeCheckResetForTest();

namespace
{

constexpr std::uint16_t EV_LCM_PBXML_UPDATED = 2329;
// Waits for a server name's address, for the life of the process.
int g_fwAddrWaits = 0;
int g_pbAddrWaits = 0;
// The first provisioning pass has ended (upgrade thread only).
bool g_firstPassDone = false;

void Memory(const char *before)
{
    zv_printf("%s", before);
    show_meminfo();
    zv_printf("\n\n");
}

// Waits (10 ticks a time) for the address of a server name; false once the
// life-long count has passed 100.
bool WaitAddress(const int &flag, int &waits)
{
    while (flag != 1) {
        // The count is not set back on success. From 0 it allows 101 waits of 10 ticks; after that
        // an address still missing fails at once on every later call.
        if (waits > 100)
            return false;
        ++waits;
        taskDelay(10);
    }
    return true;
}

void InitUpdateData()
{
    // An installed hook replaces the clearing of ImageFileLen, it does not add to it.
    if (gUpgradeHooks.InitUpdateData != nullptr)
        gUpgradeHooks.InitUpdateData();
    else
        ImageFileLen.store(0);
}

// The phone book in the buffer: stored, and the screen told.
void TakePhoneBook(int len, const char *failText)
{
    // Zero counts as a failure like a negative length, so an empty download does not replace the
    // stored book.
    if (len <= 0) {
        zv_printf("%s", failText);
        return;
    }
    // Exactly 1048576 bytes still pass; one more is refused, and PhoneBookLen keeps its old value.
    if (len > 1048576) {
        zv_printf("phonebook len > 1M\n");
        return;
    }
    PhoneBookLen = len;
    // The closing zero needs one byte beyond the text, so a download must leave that byte free in
    // the buffer.
    ImageBuffer[len] = '\0';
    WritePBXmlFile2Flash(reinterpret_cast<const char *>(ImageBuffer), len);
    PID lcm{};
    // GET_PID always answers 0; a missing process is pno 255.
    if (GET_PID("LCMEntry", &lcm) == 0 && lcm.pno != ROS_NULL_PNO) {
        const std::uint16_t one = 1;
        TPMsg(EV_LCM_PBXML_UPDATED, &one, sizeof one, lcm);
    }
}

} // namespace

// Only raises the request; the work is done by the upgrade thread in a later UpgradePass.
void AutoProvisionRightNow()
{
    NeedUpGradeFlag.store(1);
}

int IsDoingProvision()
{
    return DoingProvision.load();
}

int update_status()
{
    return update_busy.load();
}

// With flag 1 it is the minute tick, which needs automatic upgrade mode 1 and a full period; with
// another value it requests a check at once. Check mode 2 stops both.
void CheckFwCallBack(int flag)
{
    if (CfgGetCheckFirmwareMode() == 2)
        return;
    if (flag == 1) {
        if (CfgGetAutoUpgradeMode() != 1)
            return;
        ++CurCheckMinutes;
        // With a period of 3, the first two ticks return here and the third clears the count and
        // raises the request.
        if (CurCheckMinutes < CfgGetCheckNewFWPeriodMinute())
            return;
        CurCheckMinutes = 0;
    }
    NeedUpGradeFlag.store(1);
}

// The same scheme as CheckFwCallBack, but flag 1 is the day tick. A mode of 0 in the low byte, or
// server information marked -1, stops both the tick and the direct request.
void CheckPBCallBack(int flag)
{
    if (GetPBSerInfoFlag == -1 || (CfgGetPhoneBookUpgradeMode() & 0xFF) == 0)
        return;
    if (flag == 1) {
        const unsigned days = CfgGetPhoneBookDLInterval();
        // An interval outside 1 to 720 days turns the periodic download off; the day count then
        // stands still.
        if (days < 1 || days > 720)
            return;
        ++CurPBCheckDays;
        if (CurPBCheckDays < days)
            return;
        CurPBCheckDays = 0;
    }
    NeedUpGradePB.store(1);
}

void UpgradeFirmWare()
{
    if (GetFWSerInfoFlag == -1)
        return;
    // Returning here leaves ShowUpgradeFMInfo2LCM set, so a later check that gets further still
    // counts as the first one for the screen.
    if (FWSerInfo.type == 1 && !WaitAddress(GetFWSerAddrFlag, g_fwAddrWaits))
        return;
    // Read before the check because the flag is cleared below: only the first check after the
    // start reports on the screen.
    const bool first = ShowUpgradeFMInfo2LCM == 1;
    if (first)
        BoardReqLCMShowInfo(2);
    const int checked = update_fw_regular();
    // A check that reached no file is no success.
    if (first)
        BoardReqLCMShowInfo(checked == 0 ? 4 : 6);
    ShowUpgradeFMInfo2LCM = 0;
}

int update_fw_regular()
{
    if (BSPGetWanLinkStatus() != 1) {
        zv_printf("%s: link down skip update flow\n", "update_fw_regular");
        return -1;
    }
    // A running update answers 0, which UpgradeFirmWare takes as a check that went through.
    if (update_status() == 1) {
        zv_printf("%s:  updating\n", "update_fw_regular");
        return 0;
    }
    const char *path = "extra";
    char host[32] = "";
    std::uint32_t addr = 0;
    const EXP_PHY_INFO &phy = ExpM_Cfg.ExpPhyInfo;
    if (ExpM_Cfg.SelfHost == 1) {
        addr = phy.PeerIpAddr;
        // PeerIpAddr is held in host byte order, while inet_ntop wants network order.
        const in_addr a{htonl(addr)};
        inet_ntop(AF_INET, &a, host, sizeof host);
        zv_printf("=1=host=%s,path=%s,PeerIpAddr=0x%x,PeerPort=%d==\r\n", host, path, phy.PeerIpAddr,
                  phy.PeerPort);
    } else {
        std::memcpy(host, ExpM_Cfg.HostAddr, sizeof host);
        // Makes sure the copy ends in a zero even when the configured text fills all 32 bytes.
        host[sizeof host - 1] = '\0';
        in_addr a{};
        // A host that is no dotted address gets address 0 and is handed on by name.
        addr = inet_pton(AF_INET, host, &a) == 1 ? ntohl(a.s_addr) : 0;
        zv_printf("=2=host=%s,path=%s,PeerIpAddr=0x%x,PeerPort=%d==\r\n", host, path, addr, phy.PeerPort);
    }
    return UpdateCheckRun(host, addr, 80, path);
}

// Expects a whole image file in ImageBuffer: 512 bytes of head, then the body. The body is written
// and checked in flash before the head is written, so a failure in either step returns without
// touching the stored head.
int ProcessFirmWareUpgrade(int length)
{
    // The length test comes first, so the version check reads neither past the buffer nor a file
    // shorter than its head.
    if (length < 512 || length > static_cast<int>(IMAGE_BUFFER_SIZE) ||
        VersionFileCheck(ImageBuffer, 0, static_cast<std::size_t>(length)) != 0) {
        zv_printf("Process_FirmWare_Upgrade: img MD5 check fail!!\n");
        return -1;
    }
    // The head is left out here: of a file of 4608 bytes, 4096 go to flash.
    if (WriteImage2Flash(reinterpret_cast<const char *>(ImageBuffer) + 512, length - 512, 1) != 0)
        return -1;
    if (ZvCheckVersionFromFlash(1, reinterpret_cast<char *>(ImageBuffer)) != 0) {
        // Only this failure, found after the body was written, puts the manage header back before
        // returning.
        RestoreImageManageHeader();
        return -1;
    }
    printfVerManageHeader();
    WriteImgFileHead(reinterpret_cast<const char *>(ImageBuffer), 512, 3);
    SetRunSucessedTag();
    // The new state must be saved for the upgrade to count; if saving fails, the result is -1
    // though image and head are written.
    if (Save_Version_Manage_Header() != 0) {
        zv_printf("uncomplete,fail to save image manage header ...\n");
        return -1;
    }
    return 0;
}

// Relies on the image and its length having been put in ImageBuffer and ImageFileLen before
// WebUpGradeFlag is seen.
int WebUpgradeFirmWare()
{
    return ProcessFirmWareUpgrade(ImageFileLen.load());
}

// Returns the downloaded length, not whether the book was stored: one above 1 MB is returned
// although TakePhoneBook refuses it. The caller must hold the image buffer.
int GetPhoneBookByHTTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    char url[512] = "";
    GetPhoneBookFileUrl(path, url);
    SetCurUpgradeInfo(6, nullptr);
    std::uint16_t connect = 0;
    // The limit is one byte under the buffer size, which keeps room for the closing zero set by
    // TakePhoneBook.
    const int len = HTTPGetFile(host, addr, port, url, reinterpret_cast<char *>(ImageBuffer), &connect,
                                IMAGE_BUFFER_SIZE - 1);
    TakePhoneBook(len, "HTTPC Got PhoneBook Fail\n");
    return len;
}

// Takes the server as address text only; the transfer is done by a hook, and an empty slot gives
// -1 and the fail text.
int GetPhoneBookByTFTP(const char *addr, std::uint16_t port, const char *path)
{
    char url[512] = "";
    GetPhoneBookFileUrl(path, url);
    SetCurUpgradeInfo(6, nullptr);
    const int len =
        gUpgradeHooks.GetPhoneBookTFTP != nullptr
            ? gUpgradeHooks.GetPhoneBookTFTP(addr, port, url, reinterpret_cast<char *>(ImageBuffer))
            : -1;
    TakePhoneBook(len, "TFTP Got PhoneBook Fail\n");
    return len;
}

// Unlike the others it passes the path on as it is, with the file name as a separate argument,
// instead of building a url.
int GetPhoneBookByFTP(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    SetCurUpgradeInfo(6, nullptr);
    const int len = gUpgradeHooks.GetPhoneBookFTP != nullptr
                        ? gUpgradeHooks.GetPhoneBookFTP(host, addr, port, path, "phonebook.xml",
                                                        reinterpret_cast<char *>(ImageBuffer))
                        : -1;
    TakePhoneBook(len, "FTP Got PhoneBook Fail\n");
    return len;
}

// Works like the HTTP download, but through a hook that is given no buffer size; an empty slot
// ends as a failed download.
int GetPhoneBookByHTTPS(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    char url[512] = "";
    GetPhoneBookFileUrl(path, url);
    SetCurUpgradeInfo(6, nullptr);
    const int len =
        gUpgradeHooks.GetPhoneBookHTTPS != nullptr
            ? gUpgradeHooks.GetPhoneBookHTTPS(host, addr, port, url, reinterpret_cast<char *>(ImageBuffer))
            : -1;
    TakePhoneBook(len, "HTTPS Got PhoneBook Fail\n");
    return len;
}

void UpgradePhoneBook()
{
    // The mode picks the protocol: 1 HTTP, 2 TFTP, 3 FTP, 4 HTTPS. Other values download nothing.
    const unsigned mode = CfgGetPhoneBookUpgradeMode() & 0xFFFF;
    if (IsPhone == 0 || mode == 0 || GetPBSerInfoFlag == -1)
        return;
    if (PBSerInfo.type == 1 && !WaitAddress(GetPBSerAddrFlag, g_pbAddrWaits))
        return;
    // The domain name is preferred and the address text is used when there is none; TFTP below
    // takes the address text in either case.
    const char *host = PBSerInfo.domain[0] != '\0' ? PBSerInfo.domain : PBSerInfo.ipaddr;
    const std::uint16_t defaults[] = {0, 80, 69, 21, 443};
    // The default port is indexed by mode, so mode 3 gives 21. It is stored in PBSerInfo and so
    // still holds at the next call.
    if (mode >= 1 && mode <= 4 && PBSerInfo.port == 0)
        PBSerInfo.port = defaults[mode];
    switch (mode) {
    case 1:
        GetPhoneBookByHTTP(host, PBSerInfo.dwIPAddr, PBSerInfo.port, PBSerInfo.path);
        break;
    case 2:
        GetPhoneBookByTFTP(PBSerInfo.ipaddr, PBSerInfo.port, PBSerInfo.path);
        break;
    case 3:
        GetPhoneBookByFTP(host, PBSerInfo.dwIPAddr, PBSerInfo.port, PBSerInfo.path);
        break;
    case 4:
        GetPhoneBookByHTTPS(host, PBSerInfo.dwIPAddr, PBSerInfo.port, PBSerInfo.path);
        break;
    default:
        break;
    }
}

void UpgradeStartUp()
{
    Upgrade_Elapse1s = 0;
    // Flag 0 skips the intervals, so the first pass already has its requests unless the
    // configuration forbids them.
    CheckFwCallBack(0);
    CheckPBCallBack(0);
    // Makes the first firmware check show its progress and result on the screen.
    ShowUpgradeFMInfo2LCM = 1;
    if (GetCurImageVer() == 0) {
        zv_printf("RTOS_Upgrade: voip get image manage header sucessed\n");
        SetRunSucessedTag();
    } else {
        SetRunSucessedDefault();
        zv_printf("RTOS_Upgrade: upgrade_thread:voip get image manage header fail\n");
    }
    printfImageHeader();
    // Saved in both cases, since each branch above has just set the run tag.
    Save_Version_Manage_Header();
    InitUpdateData();
    // A failed font upgrade is only logged; the thread goes on without it.
    if (UpgradeUnifontFile() == -1) {
        zv_printf("----------------------------------------------------------------\n");
        zv_printf("---------------Upgrade Unifont File Fail!!!-----------------\n");
        zv_printf("----------------------------------------------------------------\n");
    }
}

void UpgradeWaitScreen()
{
    int waited = 0;
    // The step doubles each time: after 1, 2, 4, 8, 16 and 32 s the total is 63, which is over 60
    // and ends the wait. The thread then goes on even if the screen is not ready.
    for (int step = 1; GuiResatartFinished() == 0 && waited <= 60; step *= 2) {
        taskDelay(step * 100);
        waited += step;
        zv_printf("RTOS_Upgrade: waited %d s for the screen\n", waited);
    }
}

void UpgradePass()
{
    // The buffer is asked for last, so it is not taken when there is nothing to do or a web
    // upgrade is waiting. If none can be had, the flag stays set and the next pass tries again.
    if (NeedUpGradeFlag.load() == 1 && WebUpGradeFlag.load() == 0 && AllocImgBuf() != nullptr) {
        zv_printf("RTOS_Upgrade: Device Will Update Configuration File and Upgrade Firmware ...\n");
        DoingProvision.store(1);
        send_cmd2server(DAEMON_CMD_PROVISION_START);
        Memory("\n########### Before Upgrade FirmWare: \n");
        UpgradeFirmWare();
        Memory("\n########### After Upgrade FirmWare: \n");
        UpgradePhoneBook();
        NeedUpGradeFlag.store(0);
        DoingProvision.store(0);
        send_cmd2server(DAEMON_CMD_PROVISION_END);
        FreeImgBuf();
        // Runs once per process, after the buffer is freed and the end of provisioning has been
        // sent.
        if (!g_firstPassDone) {
            g_firstPassDone = true;
            if (gUpgradeHooks.FirstPassDone != nullptr)
                gUpgradeHooks.FirstPassDone();
        }
    }
    if (WebUpGradeFlag.load() == 1) {
        zv_printf("RTOS_Upgrade: Upgrade FirmWare from Web ...\n");
        DoingProvision.store(1);
        Memory("########### Before Upgrade FirmWare: \n");
        // No buffer is allocated in this branch, because the image to be written is already in it.
        if (WebUpgradeFirmWare() != 0) {
            BoardReqLCMShowInfo(6);
            zv_printf("RTOS Upgrade: Fail to Upgrade FirmWare from Web\n");
        } else {
            BoardReqLCMShowInfo(4);
            zv_printf("RTOS_Upgrade: Upgrade FirmWare from Web Success, ready to reboot the phone system\n");
            NEED_REBOOT(2);
        }
        Memory("########### After Upgrade FirmWare: \n");
        // The length is cleared before the flag, so whoever sees the flag at 0 finds no old
        // length.
        ImageFileLen.store(0);
        WebUpGradeFlag.store(0);
        DoingProvision.store(0);
        FreeImgBuf();
    }
    if (NeedUpGradePB.load() == 1 && AllocImgBuf() != nullptr) {
        zv_printf("RTOS_Upgrade: Device Will Upgrade Phonebook ...\n");
        DoingProvision.store(1);
        // Cleared before the download, so a request raised while it runs is kept for the next
        // pass.
        NeedUpGradePB.store(0);
        UpgradePhoneBook();
        DoingProvision.store(0);
        FreeImgBuf();
    }
    UpgradeRunPendingCheck();
    // Sent once, at the end of the first pass, whether or not that pass had any work.
    if (SendSetupCompleteFlag == 0) {
        SendSetupCompleteFlag = 1;
        if (gCfgAccountHooks.ActionURLReq != nullptr)
            gCfgAccountHooks.ActionURLReq(0, nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    }
    // The 60th pass makes a minute. Time spent inside a pass is not counted, so long downloads
    // stretch the intervals.
    if (++Upgrade_Elapse1s > 59) {
        Upgrade_Elapse1s = 0;
        ++Upgrade_ElapseMinutes;
        CheckFwCallBack(1);
        // 1440 minutes are one day; the day tick exists only when IsPhone is set.
        if (IsPhone != 0 && Upgrade_ElapseMinutes % 1440 == 0) {
            ++Upgrade_ElapseDays;
            CheckPBCallBack(1);
        }
    }
}

int upgrade_thread()
{
    OSS_SetThreadName("UpgradeTask");
    zv_printf("RTOS_Upgrade: Start, Wait Network Ready...\n");
    // Nothing is requested or checked before the WAN interface is ready.
    while (WanIfIsReady() != 1)
        taskDelay(10);
    zv_printf("RTOS_Upgrade: running...\n");
    UpgradeStartUp();
    // Waits 1500 ticks, about 15 s, before the screen is asked for the first time.
    taskDelay(1500);
    UpgradeWaitScreen();
    for (;;) {
        UpgradePass();
        taskDelay(100);
    }
    return 0;
}

// Also empties the hook table, so a test must install its hooks after this call. The buffer is
// released last, when the flags and lengths that refer to it are already cleared.
void UpgradeResetForTest()
{
    NeedUpGradeFlag.store(0);
    NeedUpGradePB.store(0);
    DoingProvision.store(0);
    update_busy.store(0);
    WebUpGradeFlag.store(0);
    ImageFileLen.store(0);
    SendSetupCompleteFlag = 0;
    ShowUpgradeFMInfo2LCM = 0;
    Upgrade_Elapse1s = Upgrade_ElapseMinutes = Upgrade_ElapseDays = 0;
    CurCheckMinutes = CurPBCheckDays = 0;
    PhoneBookLen = 0;
    g_fwAddrWaits = g_pbAddrWaits = 0;
    gUpgradeHooks = {};
    g_firstPassDone = false;
    UpgradeCheckResetForTest();
    FreeImgBuf();
}
