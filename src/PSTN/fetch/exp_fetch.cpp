// Module end: files from the phone's web server and the notices that ask for
// them. The link's receive thread and the link process only queue the work;
// one worker fetches, so keep-alive answers never wait behind a download.
#include "PSTN/fetch/exp_fetch.h"

#include <arpa/inet.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BSP/bsp_files.h"
#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"
#include "iNet/httpc/httpc.h"

const char LocalPhotoPath[] = "/tmp/LocalPhoto";
std::atomic<int> LocalPBGetFlag{0};
ExpFetchHooks gExpFetchHooks;
HOOK_TABLE_REPORT(gExpFetchHooks);

namespace
{

constexpr const char *kBookPath = "/LocalFile/zvcfg";
constexpr const char *kBookName = "phonebook.xml";
constexpr const char *kPhotoPath = "/LocalFile/zvfs/photo";
constexpr std::size_t kNameMax = 127;

// The photo buffer: a fetched file, terminated (the worker's alone).
char PhotoBuf[PHOTO_BUF_SIZE + 1];
char *const PhotoBufPtr = PhotoBuf;

std::atomic<std::uint16_t> s_port{80};
std::atomic<int> s_upkeepSec{0}; // never reset (as the device does)

// One piece of queued work. All three fields take part in the comparison, so two photos with
// different names are different work. addr is in host byte order.
struct Job {
    ExpFetchKind kind;
    std::string text;
    std::uint32_t addr;
    bool operator==(const Job &o) const { return kind == o.kind && text == o.text && addr == o.addr; }
};

// Guards s_jobs and the four plain flags below. s_wake serves two kinds of waiter, the worker
// waiting for work and the idle wait for tests, hence notify_all.
std::mutex s_lock;
std::condition_variable s_wake;
std::deque<Job> s_jobs;
bool s_started, s_starting, s_stop, s_busy;
// Atomic so that the reset can poll it without s_lock, which the worker needs in order to finish.
std::atomic<bool> s_running{false};
std::atomic<void (*)()> s_spawnWindow{nullptr}; // tests: runs just before the worker is spawned

std::string local_name(const char *name)
{
    return std::string(LocalPhotoPath) + "/" + name;
}

long local_size(const char *name)
{
    struct stat st {
    };
    // A missing file gives -1 and an empty one 0; callers rely on the difference to tell "not
    // stored" from "stored".
    if (::stat(host::path(local_name(name)).c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

std::string dotted(std::uint32_t addr)
{
    char t[INET_ADDRSTRLEN] = {};
    const in_addr a{htonl(addr)};
    inet_ntop(AF_INET, &a, t, sizeof t);
    return t;
}

void fetch_book()
{
    ExpGetFileFromPhone(kBookPath, kBookName, nullptr, 0);
}

void update_check(const Job &j)
{
    if (gExpFetchHooks.get_extra_source)
        gExpFetchHooks.get_extra_source(j.text.c_str(), j.addr, 80, "extra");
}

// Called without s_lock, so other threads can queue work while a download runs.
void run(const Job &j)
{
    switch (j.kind) {
    case ExpFetchKind::PhoneBook:
        fetch_book();
        break;
    case ExpFetchKind::Photo:
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // after the book, as the device does
        ExpGetFileFromPhone(kPhotoPath, j.text.c_str(), nullptr, 0);
        break;
    case ExpFetchKind::Scan:
        GetLocalPBPhoto();
        break;
    case ExpFetchKind::Redraw:
        ExpPostLcm(EV_LCM_EXP_REDRAW, nullptr, 0);
        break;
    case ExpFetchKind::Update:
        update_check(j);
        break;
    }
}

int worker()
{
    prctl(PR_SET_NAME, "ExpFetch", 0, 0, 0);
    std::unique_lock<std::mutex> g(s_lock);
    // Waiting work is not run once s_stop is set. After each wake the loop starts again, so a wake
    // without work or a stop request is handled by the same tests.
    while (!s_stop) {
        if (s_jobs.empty()) {
            s_wake.wait(g);
            continue;
        }
        Job j = std::move(s_jobs.front());
        s_jobs.pop_front();
        // Set under the same lock as the pop; otherwise the idle wait could see an empty queue
        // while this job had yet to run.
        s_busy = true;
        g.unlock();
        run(j);
        g.lock();
        s_busy = false;
        s_wake.notify_all();
    }
    // s_lock is still held here and is released on return, so the reset, which takes it next,
    // cannot clear the flags before the worker has let go.
    s_running = false;
    return 0;
}

struct ScanState {
    int fetched;
};

// Each contact's photo: waits 10 ms as the device does, fetches it when not stored yet.
void scan_one(const char *name, void *ctx)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A photo already stored is not asked for again, so a later scan only fetches those still
    // missing.
    if (name != nullptr && local_size(name) < 0 && ExpGetFileFromPhone(kPhotoPath, name, nullptr, 0) == 0)
        ++static_cast<ScanState *>(ctx)->fetched;
}

} // namespace

int ExpScanPhotoNames(const char *book, void (*each)(const char *name, void *ctx), void *ctx)
{
    int contacts = 0;
    const char *c = book != nullptr ? std::strstr(book, "<contact") : nullptr;
    for (; c != nullptr && contacts < PHOTO_SCAN_CONTACTS; ++contacts) {
        // Searching from c + 1 steps over the current tag. The result bounds this contact and is
        // also where the next round starts.
        const char *next = std::strstr(c + 1, "<contact");
        // Only this contact's own photo, never the next one's.
        const char *p = std::strstr(c, "\"Config:");
        const char *name = nullptr;
        char buf[kNameMax + 1];
        if (p != nullptr && (next == nullptr || p < next)) {
            p += std::strlen("\"Config:");
            const std::size_t len = std::strcspn(p, "\"");
            // The closing quote must be there: "Config:a.jpg" in quotes gives length 5, while a
            // value cut off by the end of the book gives no name.
            if (p[len] == '"' && len > 0 && len <= kNameMax) {
                std::memcpy(buf, p, len);
                buf[len] = '\0';
                if (ExpPhotoNameOk(buf))
                    name = buf;
            }
        }
        // Called for contacts without a usable name too, with null. A name lives in buf, so the
        // callback must copy it if it needs it after returning.
        each(name, ctx);
        c = next;
    }
    return contacts;
}

bool ExpPhotoNameOk(const char *name)
{
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        // As a signed char, bytes from 0x80 up would be negative and fail the 0x21 test; unsigned
        // lets UTF-8 names through.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x21 || c == 0x7F)
            return false;
    }
    return true;
}

// Runs on the worker only, as PhotoBuf has no lock and a second call at the same time would
// overwrite the first one's file.
int ExpGetFileFromPhone(const char *path, const char *name, const char *host, std::uint16_t port)
{
    if (path == nullptr || !ExpPhotoNameOk(name))
        return -1;
    char remote[kNameMax + 1], local[kNameMax + 1];
    // snprintf returns the uncut length, so a path that would be shortened is refused. The photo
    // folder and its slash take 22 of the 127 characters, which leaves 105 for a name.
    if (std::snprintf(remote, sizeof remote, "%s/%s", path, name) >= static_cast<int>(sizeof remote) ||
        std::snprintf(local, sizeof local, "%s/%s", LocalPhotoPath, name) >= static_cast<int>(sizeof local))
        return -1;
    std::uint32_t addr = 0;
    std::string text;
    if (host == nullptr) {
        // The peer address is read afresh for each fetch. It is 0 when no peer is known, and the
        // test below then ends the fetch before any request.
        addr = ExpLoad(ExpM_Cfg.ExpPhyInfo.PeerIpAddr);
        text = dotted(addr);
    } else {
        in_addr a{};
        if (inet_pton(AF_INET, host, &a) != 1)
            return -1;
        addr = ntohl(a.s_addr);
        text = host;
    }
    if (addr == 0)
        return -1;
    if (port == 0 || port == 0xFFFF)
        port = s_port.load();
    std::uint16_t connect = 0;
    const int n = HTTPGetFile(text.c_str(), addr, port, remote, PhotoBufPtr, &connect, PHOTO_BUF_SIZE);
    if (n < 0)
        return -1;
    // An empty reply returns before the save, so a file stored earlier stays as it is.
    if (n == 0)
        return 0;
    // The fetch is limited to PHOTO_BUF_SIZE and the buffer is one byte longer, so index n is
    // always inside it.
    PhotoBuf[n] = '\0';
    ::mkdir(host::path(LocalPhotoPath).c_str(), 0755);
    return save_file(PhotoBufPtr, local, n) == n ? 0 : -1;
}

int GetLocalPBPhoto()
{
    if (LocalPBGetFlag.load() >= PHOTO_SCAN_MAX)
        return 0;
    // Counted before the book is opened, so a scan that finds no book uses up one of the
    // PHOTO_SCAN_MAX too.
    LocalPBGetFlag.fetch_add(1);
    std::FILE *f = host::fopen(local_name(kBookName), "rb");
    if (f == nullptr)
        return -1;
    // The book needs its own buffer: scan_one fetches photos into PhotoBuf while the names are
    // still being read from here.
    auto book = std::make_unique<char[]>(PHOTO_BUF_SIZE + 1);
    const std::size_t n = std::fread(book.get(), 1, PHOTO_BUF_SIZE, f);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad)
        return -1;
    book[n] = '\0';
    ScanState st{0};
    ExpScanPhotoNames(book.get(), scan_one, &st);
    return st.fetched;
}

bool ExpFetchAsk(ExpFetchKind kind, const char *text, std::uint32_t addr)
{
    Job j{kind, text != nullptr ? text : "", addr};
    {
        std::lock_guard<std::mutex> g(s_lock);
        // Only waiting work is compared. A job already running has left the queue, so the same
        // request made during its download is queued again and sees newer data.
        for (const Job &w : s_jobs)
            if (w == j)
                return false;
        s_jobs.push_back(std::move(j));
        s_wake.notify_all();
    }
    // Must come after s_lock is released, since ExpFetchStart takes it too. If the start fails the
    // job stays queued, and the next accepted request tries again.
    ExpFetchStart(); // the first work starts the worker
    return true;
}

int ExpFetchStart()
{
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (s_started || s_starting)
            return 0;
        // Keeps a second thread from spawning another worker while s_lock is free during the
        // spawn; that thread gets 0 and its job waits in the queue.
        s_starting = true;
        s_stop = false;
        // Set before the spawn, so a reset also waits for a worker that has been made but has not
        // run yet.
        s_running = true;
    }
    // Spawned without s_lock: the spawn takes the global lock, and the link
    // process asks for work while it holds that lock.
    if (void (*window)() = s_spawnWindow.load())
        window();
    const bool made = taskSpawn("tExpFetch", 60, 0, 65536, worker) >= 0;
    std::lock_guard<std::mutex> g(s_lock);
    s_starting = false;
    if (!made) {
        s_running = false;
        return -1;
    }
    s_started = true;
    return 0;
}

void ExpRevGetLocalInfo(char *text, std::uint32_t, std::uint16_t)
{
    // The worker takes jobs in order, so the redraw queued last comes after the book and the photo
    // it is to show.
    ExpFetchAsk(ExpFetchKind::PhoneBook);
    if (const char *p = std::strstr(text, "HEAD_PHOTO_NAME:")) {
        p += std::strlen("HEAD_PHOTO_NAME:");
        char name[kNameMax + 1];
        // The name is all the text after the tag, cut to 127 characters. A newline or blank in it
        // makes ExpPhotoNameOk refuse it.
        ExpCopyField(name, sizeof name, p, std::strlen(p));
        if (ExpPhotoNameOk(name))
            ExpFetchAsk(ExpFetchKind::Photo, name);
    }
    ExpFetchAsk(ExpFetchKind::Redraw);
}

void ExpRevLocalPbModify(char *text, std::uint32_t, std::uint16_t)
{
    long size = 0;
    if (ExpNumAfter(text, "LOCAL_PB_SIZE:", &size) == 0) {
        const long have = local_size(kBookName);
        // A missing book counts as size 0, so a phone that reports an empty book causes no fetch.
        if (size != (have < 0 ? 0 : have))
            ExpFetchAsk(ExpFetchKind::PhoneBook);
    }
    ExpFetchAsk(ExpFetchKind::Redraw);
}

void ExpRevCheckVersionAck(char *text, std::uint32_t, std::uint16_t)
{
    long has = 0;
    if (ExpNumAfter(text, "HAS_VERSION:", &has) != 0 || has != 1)
        return;
    // With SelfHost at 1 the phone itself is the host of the update; otherwise the configured
    // HostAddr is used.
    if (ExpLoad(ExpM_Cfg.SelfHost) == 1) {
        const std::uint32_t peer = ExpLoad(ExpM_Cfg.ExpPhyInfo.PeerIpAddr);
        ExpFetchAsk(ExpFetchKind::Update, dotted(peer).c_str(), peer);
        return;
    }
    char host[sizeof ExpM_Cfg.HostAddr];
    // The bounded copy gives a terminated string even when HostAddr fills its whole field.
    ExpCopyField(host, sizeof host, ExpM_Cfg.HostAddr, sizeof ExpM_Cfg.HostAddr);
    in_addr a{};
    // Text that is not a dotted address gives 0, but the text itself is still passed to the hook.
    const std::uint32_t addr = inet_pton(AF_INET, host, &a) == 1 ? ntohl(a.s_addr) : 0;
    ExpFetchAsk(ExpFetchKind::Update, host, addr);
}

void ExpFetchPhoneBookAfterSync()
{
    ExpFetchAsk(ExpFetchKind::PhoneBook);
}

void ExpFetchUpkeep()
{
    if (HaveRcvLocal.load() == 0 || s_upkeepSec.load() > 21)
        return;
    // The count does not move while the book is missing, so the scans start only once it is
    // stored. Repeated calls do not pile up requests, because waiting duplicates are dropped.
    if (local_size(kBookName) < 0) {
        ExpFetchAsk(ExpFetchKind::PhoneBook);
        return;
    }
    const int sec = s_upkeepSec.fetch_add(1) + 1;
    // Scans at counts 5, 10, 15 and 20, four in all, which matches PHOTO_SCAN_MAX. The count stops
    // at 22.
    if (sec % 5 == 0 && sec <= 20) {
        ExpFetchAsk(ExpFetchKind::Scan);
        ExpFetchAsk(ExpFetchKind::Redraw);
    }
}

void ExpFetchResetForTest()
{
    {
        std::lock_guard<std::mutex> g(s_lock);
        s_stop = true;
        s_jobs.clear();
        s_wake.notify_all();
    }
    // Polls without s_lock, as the worker must take it to leave its loop. A job in progress is
    // waited for, and s_stop is cleared only afterwards.
    while (s_running.load())
        usleep(1000);
    std::lock_guard<std::mutex> g(s_lock);
    s_started = s_starting = s_stop = s_busy = false;
    s_spawnWindow = nullptr;
    LocalPBGetFlag = 0;
    s_upkeepSec = 0;
    s_port = 80;
}

void ExpFetchSpawnWindowForTest(void (*window)())
{
    s_spawnWindow = window;
}

void ExpFetchPortForTest(std::uint16_t port)
{
    s_port = port;
}

bool ExpFetchIdleForTest(int ms)
{
    std::unique_lock<std::mutex> g(s_lock);
    // Both conditions are needed, since the queue is already empty while the last job runs. False
    // means the time ran out.
    return s_wake.wait_for(g, std::chrono::milliseconds(ms), [] { return s_jobs.empty() && !s_busy; });
}
