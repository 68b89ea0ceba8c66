// The module's fetches from the phone's web server, with nginx on loopback
// as the phone: the phone-book fetch, a photo scan of 81 contacts (each
// contact waits its 10 ms, as on the device), and one status message parsed.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "PSTN/fetch/exp_fetch.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"

namespace
{

// Serves a generated phone book and its photos from a private nginx, and times the module's fetch
// code against it. The constructor writes the site and the server's settings, starts nginx, points
// the module at loopback and the chosen port, and retries the phone-book fetch until it works.
// Benchmarks must ask up() before they time anything. The status benchmark needs no server and
// hands its text straight to the parser.
struct Nginx {
    TempDir dir{"zbn", {"www/LocalFile/zvcfg", "www/LocalFile/zvfs/photo", "tmp"}};
    TempDevRoot root{"zbr", {"tmp"}};
    pid_t pid = -1;
    uint16_t port = 0;

    explicit Nginx(int contacts)
    {
        std::string book = "<PhoneBook>\n";
        // Contact 5, for example, gets number 1005 and the photo p5.png, a file of 4000 bytes that
        // is no real image.
        for (int i = 0; i < contacts; ++i) {
            book += "<contact name=\"Contact " + std::to_string(i) + "\" number=\"" +
                    std::to_string(1000 + i) + "\" photoSelect=\"Config:p" + std::to_string(i) + ".png\"/>\n";
            std::ofstream(dir.path() / ("www/LocalFile/zvfs/photo/p" + std::to_string(i) + ".png"))
                << std::string(4000, 'p');
        }
        book += "</PhoneBook>\n";
        std::ofstream(dir.path() / "www/LocalFile/zvcfg/phonebook.xml") << book;
        port = FreeLoopbackPort(SOCK_STREAM);
        const std::string d = dir.str();
        // "daemon off" keeps the server under the forked pid, which the destructor signals. The
        // pid file, error log and temporary paths all lie in dir, so no system folder is needed.
        // As root the workers stay root, since nginx would otherwise switch them to another user,
        // who may not be able to read dir.
        std::ofstream(dir.path() / "nginx.conf")
            << "daemon off;\n"
            << (geteuid() == 0 ? "user root;\n" : "") << "pid " << d << "/nginx.pid;\n"
            << "error_log " << d
            << "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
            << "  client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp;\n"
            << "  fastcgi_temp_path " << d << "/tmp; uwsgi_temp_path " << d << "/tmp; scgi_temp_path " << d
            << "/tmp;\n  server { listen 127.0.0.1:" << port << "; root " << d << "/www; }\n}\n";
        pid = fork();
        if (pid == 0) {
            execlp("nginx", "nginx", "-c", (d + "/nginx.conf").c_str(), "-p", d.c_str(), nullptr);
            // Reached only if nginx could not be started. _exit ends the child without running the
            // exit handlers or flushing the output buffers it copied from the parent.
            _exit(127);
        }
        ExpLinkResetForTest();
        ExpFetchResetForTest();
        NeedCmpFileHead = NeedCmpFileName = 0;
        ExpM_Cfg.ExpPhyInfo.PeerIpAddr = 0x7F000001;
        ExpFetchPortForTest(port);
        // Until it answers.
        for (int i = 0; i < 200 && ExpGetFileFromPhone("/LocalFile/zvcfg", "phonebook.xml", nullptr, 0) != 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Waits for nginx to end before the members go, so dir is not removed under a running server.
    ~Nginx()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        ExpFetchResetForTest();
        ExpLinkResetForTest();
    }
    // Looks for the fetched copy in the device root, not for the server. The root is new for each
    // Nginx, so the file can only come from a fetch that worked.
    bool up() const { return std::filesystem::exists(root.file("/tmp/LocalPhoto/phonebook.xml")); }
};

void BM_PhoneBookFetch(benchmark::State &state)
{
    Nginx n(81);
    if (!n.up()) {
        state.SkipWithError("nginx does not answer");
        return;
    }
    for (auto _ : state)
        if (ExpGetFileFromPhone("/LocalFile/zvcfg", "phonebook.xml", nullptr, 0) != 0)
            state.SkipWithError("fetch failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhoneBookFetch)->Name("link/fetch/phone_book_81_contacts")->Unit(benchmark::kMicrosecond);

void BM_PhotoScan81(benchmark::State &state)
{
    Nginx n(81);
    if (!n.up()) {
        state.SkipWithError("nginx does not answer");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Removes the photos of the last pass and clears the flag, so that each scan has to fetch
        // all 81 again; the clock is paused for this.
        for (int i = 0; i < 81; ++i)
            std::filesystem::remove(n.root.file("/tmp/LocalPhoto/p" + std::to_string(i) + ".png"));
        LocalPBGetFlag = 0;
        state.ResumeTiming();
        // Anything but 81 means that at least one contact's photo was missed, and the run is
        // marked as failed.
        if (GetLocalPBPhoto() != 81)
            state.SkipWithError("not every photo fetched");
    }
    state.SetItemsProcessed(state.iterations() * 81);
}
// At 10 ms a contact, the waits alone come to 810 ms a scan, hence the fixed three iterations.
BENCHMARK(BM_PhotoScan81)
    ->Name("link/fetch/photo_scan_81_contacts")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LineStatusParsed(benchmark::State &state)
{
    ExpLinkResetForTest();
    static const char kText[] = "EXP_LINE_STATUS\nEVENT_ID:{42}\nEXP_NO:3\nEXP_PAGE:0\nEXP_KEYNO:4\n"
                                "LINE_STATUS:1\nLINE_AID:1\nLINE_AID_NAME:Alice";
    // A writable copy with room for the closing zero byte. It is filled again on each pass, so the
    // parser gets the full message even if it changes the text; the copying is part of the time.
    char text[sizeof kText];
    for (auto _ : state) {
        std::memcpy(text, kText, sizeof text);
        ExpRevLineStatus(text, 0xAC140001u, EXP_LINK_PORT);
    }
    state.SetItemsProcessed(state.iterations());
    ExpLinkResetForTest();
}
BENCHMARK(BM_LineStatusParsed)->Name("link/status/line_status_parsed");

} // namespace
