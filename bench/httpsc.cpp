// The HTTPS client's 6 MB download over loopback (HttpsGetFile into the
// download buffer) beside curl fetching the same file from the same server,
// openssl s_server -HTTP with a certificate for 127.0.0.1 that both trust,
// in turns in one benchmark; curl's figure is the transfer time it reports
// itself, without its start. Also the decryption of a
// 128 KB device configuration file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "RTOS/midware/cfgfile/cfg_file.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"
#include "download_bench.h"
#include "iNet/ip/net_ip.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"
#include "tls/httpsc/httpsc.h"

namespace
{

using namespace download_bench;

// s_server in a folder holding the response file, on a free loopback port.
class TlsFileServer
{
  public:
    TlsFileServer() : root_("vbh", {"zvcfg"})
    {
        const std::string d = root_.str();
        std::ofstream(d + "/f.bin", std::ios::binary)
            << "HTTP/1.1 200 OK\r\nContent-Length: " << kFile << "\r\n\r\n"
            << FileBody();
        const std::string mk = "cd " + d +
                               " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                               "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem "
                               ">/dev/null 2>&1 && cp cert.pem zvcfg/sip.pem";
        ok_ = std::system(mk.c_str()) == 0;
        port_ = FreeLoopbackPort(SOCK_STREAM);
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(d.c_str()) != 0)
                _exit(127);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openssl", "openssl", "s_server", "-quiet", "-HTTP", "-accept", accept.c_str(), "-cert",
                   "cert.pem", "-key", "key.pem", static_cast<char *>(nullptr));
            _exit(127);
        }
        usleep(300000);
    }
    ~TlsFileServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_ && pid_ > 0; }
    std::uint16_t port() const { return port_; }
    std::string dir() const { return root_.str(); }

  private:
    TempDevRoot root_;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

void BM_HttpsGetFile(benchmark::State &state)
{
    TlsFileServer srv;
    if (!srv.ok()) {
        state.SkipWithError("openssl is missing");
        return;
    }
    CompareWithCurl(
        state,
        [&] {
            return HttpsGetFile("127.0.0.1", 0x7F000001, srv.port(), "f.bin",
                                reinterpret_cast<char *>(ImageBuffer), nullptr) == static_cast<int>(kFile);
        },
        {"--cacert", srv.dir() + "/cert.pem", "https://127.0.0.1:" + std::to_string(srv.port()) + "/f.bin"});
}
BENCHMARK(BM_HttpsGetFile)
    ->Name("httpsc_vs_curl/get_file/6MB")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

// A device file of just under 128 KB (the largest a device file may be),
// encrypted for this device, decoded as the configuration pass decodes it.
void BM_DecodeCfgFile(benchmark::State &state)
{
    SetDefaultCfg(&CfgBuffer);
    zv_set_lcd_log_hook([](const char *) {});
    const std::uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(LC_MAC, mac, 6);
    const std::size_t body = 131072 - 16 - 16;
    std::vector<std::uint8_t> plain(body, 'a');
    std::memcpy(plain.data(), "Flag=1&P30=x", 12);
    std::vector<std::uint8_t> file(16 + body, 0);
    const std::uint32_t words = static_cast<std::uint32_t>(file.size() / 2);
    file[2] = static_cast<std::uint8_t>(words >> 8);
    file[3] = static_cast<std::uint8_t>(words);
    for (int i = 0; i < 6; i++)
        file[6 + i] = static_cast<std::uint8_t>(mac[i] ^ 0xA5);
    std::memcpy(&file[12], "\r\n\r\n", 4);
    std::uint8_t key[16], iv[16];
    CfgFileKey(file.data(), mac, key);
    CfgFileIv(iv);
    CfgAesCbc(true, key, iv, plain.data(), static_cast<int>(body / 16), &file[16]);
    ZVfile_checksum(file.data(), static_cast<unsigned>(file.size()), &file[4]);
    std::vector<std::uint8_t> work(file.size()), out(file.size() + 1);
    int bad = 0;
    {
        Quiet q;
        for (auto _ : state) {
            work = file;
            bad += DecodeCfgFile(work.data(), out.data(), static_cast<unsigned>(work.size()), 0) == nullptr;
        }
    }
    if (bad != 0)
        state.SkipWithError("a decode failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file.size()));
    zv_set_lcd_log_hook(nullptr);
}
BENCHMARK(BM_DecodeCfgFile)->Name("cfgfile/decode/128KB")->Unit(benchmark::kMicrosecond);

} // namespace
