// Requests per second through the web core's gates on loopback: refused
// without credentials (401) and logged in (the home page's 302); the
// streamed firmware upload parser over a 6 MB image in 256-byte pieces; the
// global lock's hold while the GET hook renders a 512 KB page (goal: below
// one 10 ms tick); a 6 MB firmware upload end to end with its verdict.
//
// Metric names: BM_WebGates/refused, BM_WebGates/login (items_per_second),
// BM_WebUploadStream (bytes_per_second), BM_WebRenderLockHold (hold_ms),
// BM_WebFirmwareUpload (bytes_per_second).
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "RTOS/midware/img_buf.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"
#include "webs/webs_core.h"
#include "webs/webs_dev.h"
#include "webs/webs_upload.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// Drives the web core through real connections and, for the parser and the renderer, by direct
// calls. Server picks free ports, starts the core on its own thread and waits for WebsWorking
// before reading the port; its destructor raises finished, joins the thread and lowers the flag so
// a later Server can start. Ask is the client for the gate and firmware runs. The core's state is
// global, so one Server must be gone before the next is built, and the upload runs put back the
// global upload state between iterations.
struct Server {
    TempDevRoot root{"wg", {"/etc_ro/web", "/tmp"}};
    std::thread loop;
    int port = 0;
    Server()
    {
        SetDefaultCfg(&CfgBuffer);
        CfgBuffer.HTTPSPort = FreeLoopbackPort(SOCK_STREAM);
        websHttpPort = FreeLoopbackPort(SOCK_STREAM);
        loop = std::thread([] { GoaheadStart(); });
        while (WebsWorking.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port = websGetPort();
    }
    ~Server()
    {
        finished = 1;
        loop.join();
        finished = 0;
    }
};

// One request on a new connection, read to the close; the answer's length.
size_t Ask(int port, const std::string &req)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Stays 0 when the connect or send fails or nothing is received, which BM_WebGates takes as
    // failure.
    size_t got = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        char buf[4096];
        ssize_t n;
        // Ends when the server closes the connection, so the time of a request includes the close.
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            got += static_cast<size_t>(n);
    }
    close(fd);
    return got;
}

void BM_WebGates(benchmark::State &state, bool login)
{
    {
        Server srv;
        // Both variants send the same request but for the Authorization line.
        std::string req = std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                          (login ? "Authorization: Basic YWRtaW46dmVza28=\r\n" : "") + "\r\n";
        for (auto _ : state) {
            if (Ask(srv.port, req) == 0) {
                state.SkipWithError("no answer");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
}
BENCHMARK_CAPTURE(BM_WebGates, refused, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_WebGates, login, true)->UseRealTime();

void BM_WebUploadStream(benchmark::State &state)
{
    std::string image(IMAGE_BUFFER_SIZE, 'i');
    // Copies 12 bytes, the 11 characters of the name and its terminating zero, to offsets 16 to 27
    // of the image.
    memcpy(image.data() + 16, "img_743.bin", 12);
    std::string body = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"img_743.bin\"\r\n\r\n" +
                       image + "\r\n--b--\r\n";
    for (auto _ : state) {
        // The upload state is global, so each pass starts by resetting it.
        InitUpdateData();
        ZVUploadStruct *up = GetQueryDataBoundary("multipart/form-data; boundary=b");
        int r = 0;
        // The last piece may be shorter: a body of 600 bytes would go in as 256, 256 and 88.
        for (size_t at = 0; at < body.size(); at += 256) {
            int n = static_cast<int>(body.size() - at < 256 ? body.size() - at : 256);
            int now = ProcessWebUpgradePost(up, body.data() + at, boundary, n);
            // Keeps the last nonzero result while the remaining pieces, down to the closing
            // boundary, are still fed. It must equal the image's size at the end.
            if (now != 0)
                r = now;
        }
        ReleaseUploadRecord(up);
        if (r != static_cast<int>(IMAGE_BUFFER_SIZE)) {
            state.SkipWithError("image not whole");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    InitUpdateData();
}
BENCHMARK(BM_WebUploadStream)->Unit(benchmark::kMillisecond);

void BM_WebRenderLockHold(benchmark::State &state)
{
    TempDevRoot root{"wr", {"/etc_ro/web", "/tmp"}};
    SetDefaultCfg(&CfgBuffer);
    // Rows of 58 bytes are added until the page reaches 523,988 bytes, so it ends below 524,288,
    // the 512 KB mark.
    std::string page;
    while (page.size() < 0x80000 - 300)
        page += "<tr><td>Name</td><td><% 3 %></td><td><% 8681 %></td></tr>\n";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first render.
    std::ofstream(host::path("/etc_ro/web/big.htm")) << page;
    char url[] = "/big.htm";
    double worst = 0, total = 0;
    for (auto _ : state) {
        // The hook gets the pointer's address, so each pass hands it a fresh copy and frees
        // whatever pointer is there afterwards.
        char *lpath = bstrdup(B_L, "/etc_ro/web/big.htm");
        int flags = 0;
        // The clock covers taking the lock, the render and the release; closing the file and
        // freeing the path fall outside it.
        auto t0 = std::chrono::steady_clock::now();
        taskLock();
        int fd = ZVwebsGetHook(-1, &lpath, url, &flags);
        taskUnlock();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        worst = ms > worst ? ms : worst;
        total += ms;
        if (fd < 0) {
            state.SkipWithError("not rendered");
            break;
        }
        close(fd);
        bfree(B_L, lpath);
    }
    state.counters["hold_ms"] = state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
    state.counters["worst_hold_ms"] = worst;
}
BENCHMARK(BM_WebRenderLockHold)->Unit(benchmark::kMillisecond);

void BM_WebFirmwareUpload(benchmark::State &state)
{
    Server srv;
    std::string image(IMAGE_BUFFER_SIZE, 'i');
    memcpy(image.data() + 16, "img_743.bin", 12);
    std::string body = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"img_743.bin\"\r\n\r\n" +
                       image + "\r\n--b--\r\n";
    // Content-Length counts the multipart body alone, without the request's head.
    std::string req = "POST /upgrade_upload HTTP/1.0\r\nAuthorization: Basic YWRtaW46dmVza28=\r\n"
                      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        Ask(srv.port, req);
        // The verdict is read from the core's flag, not from the answer: Ask's result is not used.
        if (WebUpGradeFlag.load() != 1) {
            state.SkipWithError("image not accepted");
            break;
        }
        WebUpGradeFlag = 0; // the upgrade thread's part
        // Frees the image buffer so the next iteration starts without the image just taken.
        FreeImgBuf();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(req.size()));
}
BENCHMARK(BM_WebFirmwareUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
