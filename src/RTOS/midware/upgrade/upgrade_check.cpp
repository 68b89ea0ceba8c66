// The update check against the host phone: a fixed list of files fetched
// into the download buffer, each judged by its head, checked and stored;
// the images ask for a reboot.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "BSP/board.h"
#include "BSP/bsp_files.h"
#include "BSP/bsp_mount.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/upgrade/upgrade.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/httpc/httpc.h"

// The order of the rows is the order of the fetches, and the empty last row ends the list. An
// off_set of 512 splits a file in two: the first 512 bytes are stored under file_head_name, the
// rest under save_file_name. With 0 the whole file is stored as it came.
const update_files_table_t zv_update_files[8] = {
    {"MLO.bin", "MLO", 1, 512, "head_MLO", "/tmp/sd/", 1048576, 1, 1, 1},
    {"u-boot.bin", "u-boot.img", 1, 512, "head_boot", "/tmp/sd/", 1048576, 1, 1, 1},
    {"img_expand.bin", "uImage", 1, 512, "head_imge", "/tmp/sd/", 6291456, 1, 1, 1},
    {"expand_msg", "startmsg_t", 1, 512, "head_msg", "/tmp/", 6291456, 1, 1, 1},
    {"expand_voip", "voip_t", 1, 512, "head_voip", "/tmp/", 6291456, 1, 1, 1},
    {"exp_res.tar", "exp_res.tar", 1, 0, "head_exp_res", "/tmp/", 6291456, 4, 0, 0},
    {"phonebook.xml", "phonebook.xml", 1, 0, "head_phonebook", "/tmp/", 6291456, 4, 0, 0},
    {},
};

namespace
{

// The thread running the check holds the buffer; the link's requests wait
// here for the thread's next pass.
thread_local bool t_holdsBuffer = false;
std::mutex g_pendingLock;
// One slot, guarded by g_pendingLock: a second request before the thread's next pass replaces the
// first.
struct Pending {
    bool set = false;
    char host[64] = "";
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    char path[128] = "";
} g_pending;

enum Mark { kNone = 0, kReboot = 2, kRestart = 4 };

std::string Join(const char *folder, const char *name)
{
    std::string s = folder;
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s + name;
}

// Matches by the request name, so renaming these rows in the table needs the same change here;
// otherwise their files would stay in /tmp/ and not be copied to /zvfs/.
bool IsFlashRow(const update_files_table_t &r)
{
    return std::strcmp(r.request_file_name, "expand_msg") == 0 ||
           std::strcmp(r.request_file_name, "expand_voip") == 0;
}

// One row: fetched, judged and stored. The mark it sets, or kNone.
Mark CheckRow(const update_files_table_t &r, const char *host, std::uint32_t addr, std::uint16_t port,
              const char *path, std::uint16_t *connect, bool *came)
{
    const char *name = r.request_file_name;
    zv_printf("Ready Check file %s \n", name);
    const std::string url = (path != nullptr && path[0] != '\0') ? std::string(path) + "/" + name : name;
    zv_printf("Check file file_url %s path  %s\n", url.c_str(), path != nullptr ? path : "");
    NeedCmpFileHead = r.head_type;
    NeedCmpFileName = r.cmp_name_flag;
    CurUpgradeVerType = 0; // images and archives: the longer download bound
    std::snprintf(CurUpgradeFileName, sizeof CurUpgradeFileName, "%s", name);
    // Cleared per row: a head_type of 4 skips the read below, and the previous row's head would
    // otherwise still stand here as the old one.
    std::memset(CurVerFileBuf, 0, sizeof CurVerFileBuf);
    OldFileHeadPtr = CurVerFileBuf;
    const bool flash = IsFlashRow(r);
    std::string headPath =
        flash ? std::string("/zvfs/") + r.file_head_name : Join(r.file_path, r.file_head_name);
    if (r.head_type >= 1 && r.head_type <= 3)
        read_file(reinterpret_cast<char *>(CurVerFileBuf), headPath.c_str(), 512);

    char *buf = reinterpret_cast<char *>(ImageBuffer);
    // A fetch can end with a negative length although the host answered; a change of this counter
    // across the call tells that case from a file that did not come.
    const unsigned judged = UpgradeJudgedBlocks.load();
    const int len = HTTPGetFile(host, addr, port, url.c_str(), buf, connect, IMAGE_BUFFER_SIZE);
    // The file came (whole, or its first block judged unchanged).
    if (len >= 0 || UpgradeJudgedBlocks.load() != judged)
        *came = true;
    if (*connect == 0xFFFF) {
        zv_printf("======>>%s :%d GET %s fail!\n", "get_extra_source", __LINE__, url.c_str());
        return kNone;
    }
    if (len > static_cast<int>(r.file_size)) {
        zv_printf("======>>%s:The file get from server is too big Gotlen 0x%x<<======\n", name,
                  static_cast<unsigned>(len));
        return kNone;
    }
    if (len < 0) {
        zv_printf("======>>%s:Fail to get %s<<======\n", "get_extra_source", name);
        return kNone;
    }
    // The limit itself is excluded: an MLO.bin of 1048575 bytes goes on, one of 1048576 ends here
    // without a message. An empty file ends here too, though it counts as having come.
    if (len == 0 || len == static_cast<int>(r.file_size))
        return kNone;
    // Keeps bodyLen from going negative: 300 bytes against an off_set of 512 would give -212.
    if (static_cast<unsigned>(len) < r.off_set) {
        zv_printf("======>>%s:Fail to get %s<<======\n", "get_extra_source", name);
        return kNone;
    }
    const std::string savePath = Join(r.file_path, r.save_file_name);
    const char *body = buf + r.off_set;
    const int bodyLen = len - static_cast<int>(r.off_set);

    if (r.safe_check_flag == 1) {
        // Covers the head as well as the body and runs before the first write, so a rejected file
        // leaves the stored ones as they were.
        if (VersionFileCheck(ImageBuffer, 0, static_cast<std::size_t>(len)) != 0) {
            zv_printf("======>>%s VersionFileCheck fail\n", name);
            return kNone;
        }
        // The body goes first and the head last. A later check loads the stored head as the old
        // one, so after a failed body it must still be the head of the earlier file.
        if (save_file(body, savePath.c_str(), bodyLen) != bodyLen) {
            zv_printf("======>>Save file %s fail\n", savePath.c_str());
            return kNone;
        }
        bool copied = true;
        if (flash) {
            const std::string to = std::string("/zvfs/") + r.save_file_name;
            copied = cp_file2flash(savePath.c_str(), to.c_str(), static_cast<unsigned>(bodyLen)) == 0;
            headPath = std::string("/tmp/") + r.file_head_name;
        }
        if (save_file(buf, headPath.c_str(), static_cast<int>(r.off_set)) != static_cast<int>(r.off_set)) {
            zv_printf("======>>Save file %s fail\n", headPath.c_str());
            return kNone;
        }
        // The same order holds in /zvfs/: after a failed body copy the old head stays there, and
        // the next check compares with that one.
        if (flash && copied) {
            const std::string to = std::string("/zvfs/") + r.file_head_name;
            cp_file2flash(headPath.c_str(), to.c_str(), r.off_set);
        }
        return kReboot;
    }
    if (save_file(body, savePath.c_str(), bodyLen) != bodyLen) {
        zv_printf("======>>Save file %s fail\n", savePath.c_str());
        return kNone;
    }
    // The head of these rows is the file's first 512 bytes, judged against
    // off_set (0 in both such rows: the write never equals it).
    if (save_file(buf, headPath.c_str(), 512) == static_cast<int>(r.off_set))
        return kRestart;
    zv_printf("======>>Save file %s fail\n", headPath.c_str());
    return kNone;
}

} // namespace

int UpdateCheckRun(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    zv_printf("\nCheck files for update Start!!!!!!\n");
    update_busy.store(1);
    // Saved and put back, not just cleared: a nested run through get_extra_source finds true and
    // leaves true, and the outer run then restores its own false.
    const bool held = t_holdsBuffer;
    t_holdsBuffer = true;
    start_to_update();
    std::uint16_t connect = 0;
    Mark mark = kNone;
    bool came = false;
    for (const update_files_table_t &r : zv_update_files) {
        const char *name = r.request_file_name;
        if (name[0] == '\0' || std::strcmp(name, "NULL") == 0 ||
            strnlen(name, sizeof r.request_file_name) > 31)
            break;
        const Mark m = CheckRow(r, host, addr, port, path, &connect, &came);
        if (m != kNone)
            mark = m;
    }
    end_to_update();
    if (mark != kNone)
        NEED_REBOOT(mark);
    t_holdsBuffer = held;
    update_busy.store(0);
    zv_printf("\nCheck files for update over\n");
    return came ? 0 : -1;
}

int get_extra_source(const char *host, std::uint32_t addr, std::uint16_t port, const char *path)
{
    if (t_holdsBuffer) {
        UpdateCheckRun(host, addr, port, path);
        return 0;
    }
    std::lock_guard<std::mutex> g(g_pendingLock);
    g_pending.set = true;
    // Copied, so the caller's strings need not outlive the call; the host is cut to 63 characters
    // and the path to 127. A null path becomes empty, which CheckRow takes as no folder.
    std::snprintf(g_pending.host, sizeof g_pending.host, "%s", host != nullptr ? host : "");
    g_pending.addr = addr;
    g_pending.port = port;
    std::snprintf(g_pending.path, sizeof g_pending.path, "%s", path != nullptr ? path : "");
    return 0;
}

// A check the link asked for, run by the upgrade thread with the buffer held.
bool UpgradeRunPendingCheck()
{
    Pending p;
    {
        std::lock_guard<std::mutex> g(g_pendingLock);
        if (!g_pending.set || update_status() != 0)
            return false;
        p = g_pending;
    }
    // The request is still set at this point, so without a buffer it waits for a later pass.
    if (AllocImgBuf() == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> g(g_pendingLock);
        // Cleared before the run: a request that comes during it sets the flag again and gets its
        // own check.
        g_pending.set = false;
    }
    UpdateCheckRun(p.host, p.addr, p.port, p.path);
    FreeImgBuf();
    return true;
}

void UpgradeCheckResetForTest()
{
    std::lock_guard<std::mutex> g(g_pendingLock);
    g_pending = Pending{};
}
