// The device's GET side: the default handler and its body sender, the CGI
// commands (password change, Action URL), and the GET hook that maps device
// URLs to downloads, page actions and the file to serve, rendering pages.
#include "webs/webs_core.h"
#include "webs/webs_dev.h"

#include "Cfg/AspShow.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/CfgWriter.h"
#include "Global/build_profile.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "webs/webs_post.h"
#include "webs/webs_upload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// One more than call control takes, so a number too long to call whole
// reaches it too long rather than cut.
char Num[42];
char Act[40];
char Key[20];
int start_web_upgrade = 0;

namespace
{

const char kWebDir[] = "/etc_ro/web";

struct Download {
    int flag;
    const char *name;
};
// In the order the flags are tested.
constexpr Download kDownloads[] = {
    {WEBS_DL_BIN_CFG, "cfg.bin"},
    {WEBS_DL_XML_CFG, "cfg.xml"},
    {WEBS_DL_LOG, "syslog.txt"},
    {WEBS_DL_PHONEBOOK_XML, "phonebook.xml"},
    {WEBS_DL_PHONEBOOK_CSV, "phonebook.csv"},
    {WEBS_DL_HISTORY_CSV, "callhistory.csv"},
    {WEBS_DL_HISTORY_XML, "callhistory.xml"},
    {WEBS_DL_PCAP, nullptr},
};

bool StartsWith(const char *s, const char *prefix)
{
    return s != nullptr && strncmp(s, prefix, strlen(prefix)) == 0;
}

// The request's local path becomes `path` (grown when it is longer).
void SetLpath(char **lpath, const char *path)
{
    size_t n = strlen(path) + 1;
    char *p = static_cast<char *>(brealloc(B_L, *lpath, n < 128 ? 128 : n));
    if (p == nullptr)
        return;
    memcpy(p, path, n);
    *lpath = p;
}

int OpenRead(const char *path)
{
    return host::open(path, O_RDONLY | O_CLOEXEC);
}

// A file of this request's own, in memory (else created 0600 in /tmp,
// opened and unlinked), so that a second request cannot truncate it while
// it is being sent.
int OwnFile(const std::string &data)
{
    int fd = memfd_create("web", MFD_CLOEXEC);
    if (fd < 0) {
        std::string dir = host::path("/tmp");
        std::vector<char> name(dir.begin(), dir.end());
        const char tail[] = "/webXXXXXX";
        name.insert(name.end(), tail, tail + sizeof tail);
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        unlink(name.data());
    }
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = write(fd, data.data() + off, data.size() - off);
        if (w <= 0) {
            close(fd);
            return -1;
        }
        off += static_cast<size_t>(w);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// One of the download rows: the local path becomes the file, opened read-only.
int ServeFile(char **lpath, const char *file, const char *what)
{
    SetLpath(lpath, file);
    int fd = OpenRead(file);
    if (fd < 0)
        zv_printf("%s: Fail to Open %s.. \n", what, file);
    else
        zv_printf("%s: Sucessed to Open %s.. \n", what, file);
    return fd;
}

int DownloadBinCfg(char **lpath, int *flags)
{
    std::string text(16384, '\0');
    zv_printf("Download config processing\n");
    int len = Codec_CfgBuf_to_str(&CfgBuffer, text.data());
    if (len < 0)
        len = 0;
    text.resize(static_cast<size_t>(len));
    zv_printf("Write Cfg File length %d\n", len);
    // The stored configuration stays as it is: the download is a file of its own.
    int fd = OwnFile(text);
    if (fd < 0) {
        zv_printf("open failed(%s): \n", "/tmp/cfg.bin");
        return -1;
    }
    SetLpath(lpath, "/tmp/cfg.bin");
    *flags |= WEBS_DL_BIN_CFG;
    return fd;
}

int ContactPhoto(char **lpath, const char *url)
{
    const char *name = url + strlen("/zvcfg/photo/");
    if (strchr(name, '/') != nullptr || strstr(name, "..") != nullptr)
        return -1;
    std::vector<char> stored(strlen(url) + 8);
    SetContactsPhotoName(stored.data(), url);
    SetLpath(lpath, stored.data());
    int fd = OpenRead(url);
    if (fd < 0) {
        zv_printf("ZVwebGetContactPhoto: fail to open photo file.. \n");
        return -1;
    }
    zv_printf("ZVwebGetContactPhoto: sucessed to open photo file.. \n");
    return fd;
}

// The uploaded image waits in the download buffer: accepted for the upgrade
// thread, or refused and the buffer given back.
const char *JudgeUpload()
{
    if (!start_web_upgrade)
        return "/etc_ro/web/upgrade.htm";
    start_web_upgrade = 0;
    int len = ImageFileLen.load();
    const char *name = reinterpret_cast<const char *>(ImageBuffer + 16);
    size_t nameLen = strlen(ImgFileName);
    // Only an image this upload holds the buffer for is handed on.
    if (WebUploadHeld && len > 5242880 && len <= static_cast<int>(IMAGE_BUFFER_SIZE) &&
        strncmp(name, ImgFileName, nameLen) == 0) {
        WebUploadHeld = 0;
        WebUpGradeFlag = 1;
        zv_printf("Set the web update flag...\n");
        return "/etc_ro/web/update_phone.htm";
    }
    int held = WebUploadHeld;
    WebUploadHeld = 0;
    if (held)
        WebUpGradeFlag = 0; // an image accepted before still waits for the upgrade thread
    int shown = static_cast<int>(strnlen(name, len > 16 ? (len - 16 < 32 ? len - 16 : 32) : 0));
    zv_printf("RTOS_Upgrade: ###### Image file error! Name %.*s, Len = 0x%x\n", shown, name,
              static_cast<unsigned>(len));
    if (gWebsHooks.ReqLCMShowInfo)
        gWebsHooks.ReqLCMShowInfo(6);
    if (held) {
        // Only a reservation of this upload is given back.
        InitUpdateData();
        FreeImgBuf();
    }
    return "/etc_ro/web/update_fail.htm";
}

void NeedReboot(int kind)
{
    if (gCfgStoreServices.NeedReboot)
        gCfgStoreServices.NeedReboot(kind);
}

bool PathIs(const char *lpath, const char *page)
{
    return strcmp(lpath, (std::string(kWebDir) + "/" + page).c_str()) == 0;
}

bool PathBegins(const char *lpath, const char *page)
{
    return StartsWith(lpath, (std::string(kWebDir) + "/" + page).c_str());
}

// The page actions: the file to serve for lpath (the page directory and the
// URL path), null to serve none.
const char *PageAction(const char *url, const char *lpath, std::string &keep)
{
    static const char *const kRestart[] = {"rs.htm", "rs_dsskey.htm", "rs_network.htm", "rs_phone.htm",
                                           "rs_status.htm"};
    static const char *const kSaves[] = {"save_account.htm", "save_network.htm",    "save_dsskey.htm",
                                         "save_phone.htm",   "save_management.htm", "save_directory.htm"};
    if (StartsWith(url, "/ZVCFG")) {
        NeedReboot(1);
        return "/etc_ro/web/rb_phone.htm";
    }
    if (StartsWith(url, "/ZVCA")) {
        wkCopy(UrLBuffer, sizeof UrLBuffer, "tls_certs.htm");
        return "/etc_ro/web/save_management.htm";
    }
    if (strcmp(url, "/zv_web/screen_photo_upload") == 0 || PathIs(lpath, "post_scr_item.htm")) {
        wkCopy(UrLBuffer, sizeof UrLBuffer, "phone.htm");
        return "/etc_ro/web/save_phone.htm";
    }
    for (const char *p : kRestart) {
        if (PathIs(lpath, p)) {
            NeedReboot(3);
            return lpath;
        }
    }
    if (PathIs(lpath, "rb_phone.htm")) {
        NeedReboot(1);
        return lpath;
    }
    if (PathIs(lpath, "reset_programkey.htm")) {
        SetProgKey2Default();
        SaveProgKeyDefaut2Flash();
        wkCopy(UrLBuffer, sizeof UrLBuffer, "programmable.htm");
        return "/etc_ro/web/save_dsskey.htm";
    }
    if (PathIs(lpath, "rsf.htm")) {
        RestoreFactoryCfg();
        return "/etc_ro/web/rs_phone.htm";
    }
    if (PathIs(lpath, "reboot_phone.htm")) {
        NeedReboot(1);
        return "/etc_ro/web/rb_phone.htm";
    }
    if (PathIs(lpath, "softkey.htm"))
        return lpath;
    for (const char *p : kSaves) {
        if (PathBegins(lpath, p)) {
            keep = std::string(kWebDir) + "/" + p; // anything after ".htm" is dropped
            return keep.c_str();
        }
    }
    if (PathBegins(lpath, "send_msg.ht")) {
        if (gWebsHooks.ReqSendIMCallBack)
            gWebsHooks.ReqSendIMCallBack(&StSmsSendMessage);
        return "/etc_ro/web/send_msg.htm";
    }
    if (PathBegins(lpath, "save_security.htm"))
        return "/etc_ro/web/save_security.htm";
    if (PathIs(lpath, "DeleteCA.htm")) {
        DelCAcertFile();
        wkCopy(UrLBuffer, sizeof UrLBuffer, "tls_certs.htm");
        return "/etc_ro/web/save_management.htm";
    }
    if (PathIs(lpath, "upgrade_upload"))
        return JudgeUpload();
    if (PathIs(lpath, "zv_web/contact_upload"))
        return nullptr;
    return lpath;
}

int RenderHtm(char **lpath, std::string *mem);

// The chosen file: a page ending in "htm" goes through the template engine
// (into mem when the caller takes the page in memory).
bool PageText(const std::string &page, std::string *text, bool *tooLarge, off_t max = 0x80000);
constexpr off_t kSmallFile = 64 * 1024;

int ServeChosen(int fd, char **lpath, std::string *mem)
{
    const char *dot = strchr(*lpath, '.');
    if (dot != nullptr && strncmp(dot + 1, "htm", 3) == 0)
        return mem != nullptr ? RenderHtm(lpath, mem) : ZVwebsGetHtm(fd, lpath);
    // A small file of the page folder (style, script, picture) is sent from
    // the kept copy: one stat instead of open, stat, read and close.
    bool tooLarge = false;
    if (mem != nullptr && StartsWith(*lpath, "/etc_ro/web/") && PageText(*lpath, mem, &tooLarge, kSmallFile))
        return kWebsPageInMemory;
    return OpenRead(*lpath);
}

// Page texts as last read, by path, while the file stays the same (its
// inode, size and change time): a page is read from the disk once.
struct CachedPage {
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    std::string text;
};
std::map<std::string, CachedPage> gPageCache;
constexpr size_t kPageCacheMax = 64;
constexpr size_t kPageCacheBytes = 2 << 20;
size_t gPageCacheBytes = 0;

bool SameFile(const CachedPage &c, const struct stat &st)
{
    return c.ino == st.st_ino && c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
           c.mtime.tv_nsec == st.st_mtim.tv_nsec && c.ctime.tv_sec == st.st_ctim.tv_sec &&
           c.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// The text of a page file of at most max bytes; false when it cannot be
// read (or is larger: *tooLarge, logged for a template page).
bool PageText(const std::string &page, std::string *text, bool *tooLarge, off_t max)
{
    *tooLarge = false;
    std::string host = host::path(page);
    struct stat st {
    };
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_size > max) {
        *tooLarge = true;
        if (max == 0x80000)
            zv_printf("WEBS: The file is so large, we can not deal %dB.\n", static_cast<int>(st.st_size));
        return false;
    }
    auto it = gPageCache.find(page);
    if (it != gPageCache.end() && SameFile(it->second, st)) {
        *text = it->second.text;
        return true;
    }
    int fd = OpenRead(page.c_str());
    if (fd < 0)
        return false;
    std::string got(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = st.st_size > 0 ? read(fd, got.data(), got.size()) : 0;
    if (n == 0 && st.st_size == 0) {
        close(fd);
        text->clear();
        return true;
    }
    struct stat now {
    };
    bool same = fstat(fd, &now) == 0 && now.st_ino == st.st_ino && n == st.st_size;
    close(fd);
    if (n <= 0)
        return false;
    got.resize(static_cast<size_t>(n));
    // A file changed within the last two seconds may change again with the
    // same size and times (their clock is coarse): not kept until it rests.
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    if (same && wall.tv_sec - st.st_mtim.tv_sec >= 2 && wall.tv_sec - st.st_ctim.tv_sec >= 2) {
        if (gPageCache.size() >= kPageCacheMax || gPageCacheBytes + got.size() > kPageCacheBytes) {
            gPageCache.clear();
            gPageCacheBytes = 0;
        }
        CachedPage &c = gPageCache[page];
        gPageCacheBytes += got.size() - c.text.size();
        c = CachedPage{st.st_ino, st.st_size, st.st_mtim, st.st_ctim, got};
    }
    *text = std::move(got);
    return true;
}

// The page rendered into mem (kWebsPageInMemory), the file itself when it is
// no template, -1 when neither the page nor index.htm can be read.
int RenderHtm(char **lpath, std::string *mem)
{
    std::string page = *lpath;
    std::string text;
    bool tooLarge = false;
    if (!PageText(page, &text, &tooLarge)) {
        if (!tooLarge)
            zv_printf("WEBS: The HTM file (%s) maybe not exist, open the default htm file instead!\n",
                      page.c_str());
        page = "/etc_ro/web/index.htm";
        SetLpath(lpath, page.c_str());
        if (!PageText(page, &text, &tooLarge)) {
            zv_printf("WEBS: index.htm can't open!\n");
            return -1;
        }
    }
    zv_printf("WEBS: reading web file %s %d\n", page.c_str(), static_cast<int>(text.size()));
    if (text.empty())
        return -1;
    mem->clear();
    if (File2Buffer(text.data(), *mem, static_cast<int>(text.size())) <= 0) {
        zv_printf("WEBS: ###### The file %s isn't corvane asp file\n", page.c_str());
        *mem = std::move(text);
        return kWebsPageInMemory;
    }
    zv_printf("WEBS: Write web file %d\n", static_cast<int>(mem->size()));
    return kWebsPageInMemory;
}

void PlainOrError(webs_t wp, const char *text)
{
    websPlainAnswer(wp, 200, text);
}

} // namespace

int SetContactsPhotoName(char *path, const char *url)
{
    if (path == nullptr || url == nullptr)
        return -1;
    const char *dot = strchr(url, '.');
    if (dot == nullptr) {
        path[0] = '\0';
        return -1;
    }
    std::string base(url, static_cast<size_t>(dot - url));
    struct stat st {
    };
    std::string bmp = base + ".bmp";
    bool found = ::stat(host::path(bmp).c_str(), &st) == 0;
    std::string name = found ? bmp : base + ".jpg";
    // The caller's buffer holds the URL and four more characters.
    wkCopy(path, strlen(url) + 5, name.c_str());
    return found ? 1 : 0;
}

int ZVwebsGetHtm(int, char **lpath)
{
    std::string out;
    if (RenderHtm(lpath, &out) < 0)
        return -1;
    int fd = OwnFile(out);
    if (fd < 0) {
        zv_printf("WEBS: open failed temp.ram: %s\n", strerror(errno));
        return -1;
    }
    return fd;
}

int ZVwebsGetHook(int fd, char **lpath, char *url, int *flags)
{
    return ZVwebsGetHookPage(fd, lpath, url, flags, nullptr);
}

int ZVwebsGetHookPage(int fd, char **lpath, char *url, int *flags, std::string *mem)
{
    if (url == nullptr || lpath == nullptr || *lpath == nullptr)
        return -1;
    if (StartsWith(url, "/download_xml_cfg")) {
        const char *path =
            gWebsHooks.SaveCfgMacXmlFileByCfgbuffer ? gWebsHooks.SaveCfgMacXmlFileByCfgbuffer() : nullptr;
        *flags |= WEBS_DL_XML_CFG;
        if (path == nullptr) {
            zv_printf("Webs_hook:=Path is NULL==Line=%d=!!!\r\n", __LINE__);
            return -1;
        }
        return ServeFile(lpath, path, "Download XML config");
    }
    if (StartsWith(url, "/download_bin_cfg"))
        return DownloadBinCfg(lpath, flags);
    if (StartsWith(url, "/download_log")) {
        *flags |= WEBS_DL_LOG;
        return ServeFile(lpath, "/zvcfg/message01", "Download Log");
    }
    if (StartsWith(url, "/download_phonebook.xml")) {
        *flags |= WEBS_DL_PHONEBOOK_XML;
        return ServeFile(lpath, "/zvcfg/phonebook.xml", "Download Phonebook");
    }
    if (StartsWith(url, "/download_ContactData.csv")) {
        if (gWebsHooks.SaveToCSVFile && gWebsHooks.SaveToCSVFile("/zvcfg/ContactData.csv") == 0) {
            zv_printf("ZVwebsDownloadPhonebookCSV:fail to convert phonebook.csv\n");
            return -1;
        }
        *flags |= WEBS_DL_PHONEBOOK_CSV;
        return ServeFile(lpath, "/zvcfg/ContactData.csv", "Download Phonebook CSV");
    }
    if (StartsWith(url, "/download_callhistory.xml")) {
        *flags |= WEBS_DL_HISTORY_XML;
        return ServeFile(lpath, "/zvcfg/CallData.xml", "Download History");
    }
    if (StartsWith(url, "/download_callhistory.csv")) {
        if (gWebsHooks.SaveHistoryToCSVFile &&
            gWebsHooks.SaveHistoryToCSVFile("/zvcfg/callhistory.csv") < 0) {
            zv_printf("WEBS: DownloadHistoryCSV: fail to convert callhistory.csv\n");
            return -1;
        }
        *flags |= WEBS_DL_HISTORY_CSV;
        return ServeFile(lpath, "/zvcfg/callhistory.csv", "Download History CSV");
    }
    for (const char *f : {"/zvcfg/phonebook.xml", "/zvcfg/softkey/softkey.xml", "/zvcfg/CallData.xml"}) {
        if (StartsWith(url, f))
            return ServeFile(lpath, f, "Webs_hook");
    }
    if (StartsWith(url, "/zvcfg/photo/"))
        return ContactPhoto(lpath, url);
    if (StartsWith(url, "/img/logo.jpg")) {
        int logo = OpenRead("/tmp/zvpres/weblogo.jpg");
        if (logo >= 0) {
            SetLpath(lpath, "/tmp/zvpres/weblogo.jpg");
            return logo;
        }
        zv_printf("CheckOEMlogo:No OEM logo, Use Default web logo...\n");
        return ServeChosen(fd, lpath, mem);
    }
    if (StartsWith(url, "/download_pcap")) {
        int pcap = gWebsHooks.export_pcapfile ? gWebsHooks.export_pcapfile(fd, *lpath, *flags) : -1;
        if (pcap >= 0) {
            *flags |= WEBS_DL_PCAP;
            return pcap;
        }
        SetLpath(lpath, "/etc_ro/web/upgrade.htm");
        return ServeChosen(fd, lpath, mem);
    }
    if (gWebsHooks.CheckSettedWebLanguage && gWebsHooks.CheckSettedWebLanguage() == 0 &&
        gWebsHooks.GetWebLanguageFile) {
        const char *name = gWebsHooks.GetWebLanguageFile(0);
        if (name != nullptr) {
            SetLpath(lpath, (std::string("/tmp/Language/") + name).c_str());
            return OpenRead(*lpath);
        }
    }
    std::string keep;
    std::string current = *lpath;
    const char *file = PageAction(url, current.c_str(), keep);
    if (file == nullptr) {
        (*lpath)[0] = '\0';
        return -1;
    }
    if (file != current.c_str())
        SetLpath(lpath, file);
    return ServeChosen(fd, lpath, mem);
}

// ---- Action URL ----------------------------------------------------------------------

namespace
{

// The text after `key` up to "&" or the end, at most max characters.
bool Field(const char *text, const char *key, char *out, size_t max)
{
    out[0] = '\0';
    const char *p = strstr(text, key);
    if (p == nullptr)
        return false;
    p += strlen(key);
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '&' && n < max)
        n++;
    memcpy(out, p, n);
    out[n] = '\0';
    return true;
}

} // namespace

int getCommand(const char *text, const char *key)
{
    char cmd[4];
    if (!Field(text, key, cmd, 3))
        return -1;
    char *end = nullptr;
    long v = strtol(cmd, &end, 10);
    if (end == cmd)
        return -1;
    return static_cast<int>(v);
}

int HandleCommand(int command)
{
    switch (command) {
    case 0:
        zv_printf("Web Dial: command %d, account %s, number %s ------------------\n", command, Act, Num);
        return gWebsHooks.URIReqCall ? gWebsHooks.URIReqCall(Act, Num, 1) : -1;
    case 1:
        return gWebsHooks.URIReqCall ? gWebsHooks.URIReqCall(Act, Num, 0) : -1;
    case 2:
        return gWebsHooks.URIReqHangUp ? gWebsHooks.URIReqHangUp() : -1;
    case 3:
        return gWebsHooks.URIReqKey ? gWebsHooks.URIReqKey(Key) : -1;
    default:
        return -1;
    }
}

int ProcessActionURL(const char *url)
{
    if (url == nullptr || *url == '\0')
        return -1;
    memset(Num, 0, sizeof Num);
    memset(Act, 0, sizeof Act);
    memset(Key, 0, sizeof Key);
    int command = getCommand(url, "Command=");
    if (strstr(url, "Command=") == nullptr) {
        const char *k = strstr(url, "key=");
        if (k == nullptr || k[4] == '\0')
            return -1;
        command = 3;
    }
    Field(url, "Number=", Num, sizeof Num - 1);
    Field(url, "Account=", Act, sizeof Act - 1);
    Field(url, "&key=", Key, sizeof Key - 1);
    if (Key[0] == '\0' && strncmp(url, "key=", 4) == 0)
        Field(url, "key=", Key, sizeof Key - 1); // a body may start with it
    return HandleCommand(command);
}

void ProcessWebPostAction(const char *body)
{
    if (body == nullptr || *body == '\0')
        return;
    ProcessActionURL(body);
}

// ---- CGI hook, default handler, body sender ---------------------------------------------

int ZVwebsCgiGetHook(webs_t wp, int, char **, char *url)
{
    if (StartsWith(url, "/zv_web/cgi_command=")) {
        const char *p = url + strlen("/zv_web/cgi_command=");
        size_t n = strcspn(p, "(");
        char name[32] = "";
        bool known = n <= 31;
        if (known) {
            memcpy(name, p, n);
            name[n] = '\0';
        }
        zv_printf("*********ZVwebsCgiGetHook:CommandStr=%s*******************\n", name);
        if (known && strcmp(name, "setSecurityPassword") == 0) {
            CfgStoreGuard store; // the new password and its save, with no other save between
            const char *admin = CfgDefaultTextOfKey(8681);
            // The account word as the password change reads it.
            bool forAdmin =
                admin != nullptr && strlen(p + n) >= 6 && p[n] == '(' && strncmp(p + n + 1, admin, 5) == 0;
            if (forAdmin && !websIsAdminLogin(wp)) {
                websRefuseNotAdmin(wp, "change the administrator password");
            } else if (ProcessSecurityParas(p + n) != 0) {
                PlainOrError(wp, "Operate error!");
            } else {
                SaveCfg2Flash(0);
                PlainOrError(wp, "ok");
            }
        } else {
            websError(wp, 404, "%s", "Cannot open URL");
        }
        return 0;
    }
    if (StartsWith(url, "/Phone_ActionURL")) {
        if (ProcessActionURL(url) == -1)
            websError(wp, 404, "%s", "The URL is wrong!");
        else
            PlainOrError(wp, "Operate Success!");
        return 0;
    }
    return 1;
}

int websDefaultHandler(webs_t wp, char *, char *, int, char *url, char *path, char *)
{
    int flags = websGetRequestFlags(wp);
    if (websValidateUrl(wp, path) < 0) {
        websError(wp, 500, "%s", "Invalid URL");
        return 1;
    }
    char *lpath = websGetRequestLpath(wp);
    size_t len = lpath ? strlen(lpath) : 0;
    if (len > 1 && (lpath[len - 1] == '/' || lpath[len - 1] == '\\'))
        lpath[len - 1] = '\0';
    // The stored configuration holds the administrator's password.
    if ((StartsWith(url, "/download_bin_cfg") || StartsWith(url, "/download_xml_cfg")) &&
        !websIsAdminLogin(wp)) {
        websRefuseNotAdmin(wp, "download the configuration");
        return 1;
    }
    if (ZVwebsCgiGetHook(wp, wp->docfd, &wp->lpath, url) == 0)
        return 1;
    if (websPageOpen(wp, wp->lpath, path, O_RDONLY, 0666) < 0) {
        websError(wp, 404, "%s", "Cannot open URL");
        return 1;
    }
    struct stat st {
    };
    if (wp->docBuf != nullptr) {
        st.st_size = wp->docLen;
        st.st_mode = S_IFREG;
    } else if (fstat(wp->docfd, &st) < 0) {
        websError(wp, 400, "%s", "Cannot stat page for URL");
        return 1;
    }
    // A folder is known by the descriptor opened for it: no stat before.
    if (S_ISDIR(st.st_mode)) {
        websPageClose(wp);
        std::string p = wp->path ? wp->path : "/";
        if (p.size() > 1 && p.back() == '/')
            p.pop_back();
        std::string to = (p == "/" ? "" : p) + "/" + websGetDefaultPage();
        websRedirect(wp, to.c_str());
        return 1;
    }
    flags = websGetRequestFlags(wp);
    bool asp = (flags & WEBS_ASP) != 0;
    char *date = websGetDateString(nullptr);
    int code = wp->answerCode > 0 ? wp->answerCode : 200;
    websWrite(wp, "HTTP/1.0 %d %s\r\nDate: %s\r\n", code, websErrorMsg(code), date ? date : "");
    bfree(B_L, date);
    websWrite(wp, "%s", "Server: CorVane\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n");
    if (!asp) {
        // A length of 0 is said as well: a kept-alive client waits for it.
        websWrite(wp, "Content-length: %ld\r\n", static_cast<long>(st.st_size));
        websSetRequestBytes(wp, static_cast<long>(st.st_size));
    } else {
        wp->flags &= ~WEBS_KEEP_ALIVE; // no length: the close ends the page
    }
    const Download *dl = nullptr;
    for (const Download &d : kDownloads) {
        if (flags & d.flag) {
            dl = &d;
            break;
        }
    }
    if (dl != nullptr) {
        if (dl->flag == WEBS_DL_BIN_CFG)
            zv_printf("===== download BIN config =====\r");
        else if (dl->flag == WEBS_DL_XML_CFG)
            zv_printf("===== download XML config =====\r");
        char name[96];
        if (dl->name != nullptr) {
            wkCopy(name, sizeof name, dl->name);
        } else {
            char ver[64] = "";
            if (gCfgProductServices.GetVersionStr)
                gCfgProductServices.GetVersionStr(ver, 1);
            time_t now = time(nullptr);
            tm t{};
            localtime_r(&now, &t);
            snprintf(name, sizeof name, "%s_%s_%02d-%02d-%02d.pcap", ProductTypeStr, ver, t.tm_hour, t.tm_min,
                     t.tm_sec);
        }
        websWrite(wp, "%s", "Content-Type: application/octet-stream\r\n");
        websWrite(wp, "Content-Disposition: attachment; filename=\"%s\"\r\n", name);
    } else {
        // The type follows the file served: the page hooks answer extension-less
        // URLs (an upload's verdict page) with pages of their own.
        char type[64];
        if (strcmp(websUrlType(wp->lpath, type, sizeof type), "text/plain") == 0)
            websUrlType(wp->path, type, sizeof type);
        websWrite(wp, "Content-type: %s\r\n", type);
    }
    if ((wp->flags & WEBS_KEEP_ALIVE) && !asp)
        websWrite(wp, "%s", "Connection: keep-alive\r\n");
    websWrite(wp, "%s", "\r\n");
    if (flags & WEBS_HEAD_REQUEST) {
        websDone(wp, 200);
    } else if (asp) {
        if (websAspRequest(wp, wp->lpath) == 0)
            websDone(wp, 200);
    } else {
        // The socket is nearly always writable now: no loop turn is waited
        // for, the rest (if any) goes when it is.
        websSetRequestSocketHandler(wp, SOCKET_WRITABLE, websDefaultWriteEvent);
        websDefaultWriteEvent(wp);
    }
    return 1;
}

void websDefaultWriteEvent(webs_t wp)
{
    websSetTimeMark(wp);
    if (wp->flags & WEBS_ASP)
        return;
    char buf[16384];
    for (;;) {
        long left = websGetRequestBytes(wp) - websGetRequestWritten(wp);
        int len = left > 0 ? websPageReadData(wp, buf, static_cast<int>(left < 16384 ? left : 16384)) : 0;
        if (len <= 0) {
            websSetRequestWritten(wp, websGetRequestBytes(wp));
            websDone(wp, 200);
            return;
        }
        int w = websWriteDataNonBlock(wp, buf, len);
        if (w < 0) {
            zv_printf("WEBS:==========================send to socket fail!!!!!!!\n");
            wp->flags &= ~WEBS_KEEP_ALIVE;
            websDone(wp, 200);
            return;
        }
        websSetRequestWritten(wp, websGetRequestWritten(wp) + w);
        if (w < len) {
            websPageSeek(wp, -(len - w));
            return; // the next writable turn goes on
        }
    }
}
