// fetch: the program's download clients in a process of their own.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "BSP/bsp_files.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/fwfetch/fw_fetch.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/upgrade/upgrade.h"
#include "host/paths.h"
#include "iNet/client/client.h"
#include "iNet/ftpc/ftpc.h"
#include "iNet/httpc/httpc.h"
#include "iNet/ip/net_ip.h"
#include "iNet/tftpc/tftpc.h"
#include "tls/httpsc/httpsc.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: fetch [--type T] [--name NAME] http HOST PORT PATH OUT   HTTPGetFile into the download buffer\n"
    "       fetch url HOST PORT PATH OUT                             HTTPCRecordURL\n"
    "       fetch update HOST PORT PATH                              one update check\n"
    "       fetch [--type T] [--name NAME] tftp HOST PORT FILE OUT   boot_tftp_url into the download buffer\n"
    "       fetch [--type T] [--name NAME] ftp HOST PORT DIR FILE OUT  FTPGetFile (DIR \"\" for none)\n"
    "       fetch [--type T] [--name NAME] https HOST PORT PATH OUT  HttpsGetFile into the download buffer\n"
    "       fetch firmware tftp|http|https|ftp HOST PORT PATH        the phones' firmware pass\n"
    "       (any of them after --bounds TEXT_MS IMAGE_MS: the whole-download bounds shortened)\n"
    "\n"
    "Runs the program's download clients in a process of its own over\n"
    "./devroot, set up as the program's start does (configuration, product\n"
    "identity, MAC, the daemon channel when the stand-in listens):\n"
    "\n"
    "The program's log goes to standard output; the last line is \"result %d\".\n"
    "A reboot or restart the run asks for is printed as \"NEED_REBOOT %d\".\n";

namespace
{

int usage()
{
    return ToolUsage(kUsage);
}

bool Address(const char *text, std::uint32_t *addr)
{
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1)
        return false;
    *addr = ntohl(a.s_addr);
    return true;
}

// Opening with "wb" empties an existing file, and a length of zero or less writes nothing more. A
// failed download with a negative result therefore leaves an empty output file rather than the
// content of an earlier run.
bool Write(const char *path, const char *data, int len)
{
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr)
        return false;
    const bool ok =
        len <= 0 || std::fwrite(data, 1, static_cast<std::size_t>(len), f) == static_cast<std::size_t>(len);
    // The file is closed whatever ok says, and the close is checked too, since buffered data may
    // fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

void StartLikeTheProgram()
{
    CfgProc();
    GetProductTypeStr();
    InitLocalMac();
    initNetIp();
    client_set_mac_hook(GetNetIfEthaddr);
    struct stat st {
    };
    // The daemon client starts only when the socket file exists below the host root. Without it
    // the run goes on with no daemon channel.
    if (stat(host::path(DAEMON_SOCKET_PATH).c_str(), &st) == 0)
        client_main();
}

// The firmware pass over one protocol, with the image check of the
// read-back as the program's start wiring sets it.
int Firmware(const std::string &proto, const char *hostText, int port, const char *path)
{
    std::uint32_t addr = 0;
    // The range check comes before the cast to 16 bits, which would otherwise turn 65616 into port
    // 80.
    if (port <= 0 || port > 65535 || !Address(hostText, &addr))
        return usage();
    StartLikeTheProgram();
    // The hook is installed before any download starts, so the firmware pass finds the image check
    // in place.
    gBspFilesHooks.CheckImage = [](std::uint8_t *buf, unsigned len) { return VersionFileCheck(buf, 1, len); };
    const auto p = static_cast<std::uint16_t>(port);
    int result = -1;
    // The pointer is only tested, as none of the GetFirmWare calls takes it as an argument. If the
    // allocation fails, the pass is skipped and the result stays -1.
    if (AllocImgBuf() != nullptr) {
        if (proto == "tftp")
            result = GetFirmWareByTFTP(hostText, p, path);
        else if (proto == "http")
            result = GetFirmWareByHTTP(hostText, addr, p, path);
        else if (proto == "https")
            result = GetFirmWareByHTTPS(hostText, addr, p, path);
        else if (proto == "ftp")
            result = GetFirmWareByFTP(hostText, addr, p, path);
        else
            return usage();
        FreeImgBuf();
    }
    // A negative reboot_type means that no reboot or restart was asked for. The line is printed
    // here so that the result remains the last one.
    if (reboot_type >= 0)
        std::printf("NEED_REBOOT %d\n", reboot_type);
    std::printf("result %d\n", result);
    std::fflush(stdout);
    // The exit status is 0 even when the download failed. A caller has to read the outcome from
    // the result line.
    return 0;
}

} // namespace

// Leading options are consumed first, then the word count for the verb is checked, then the
// program's start steps run and one client is called. For the verbs with an output file the
// client's result serves both as the printed outcome and as the number of bytes to write.
int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    int type = 0;
    const char *name = nullptr;
    int i = 1;
    // Each round takes an option and its value, hence the step of 2. --bounds has two values and
    // moves one further: in "--bounds 500 2000 http" i goes from 1 to 4, the verb.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--type") == 0) {
            type = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--name") == 0) {
            name = argv[i + 1];
        } else if (std::strcmp(argv[i], "--bounds") == 0 && i + 2 < argc) {
            DownloadBoundsSetForTest(std::atol(argv[i + 1]), std::atol(argv[i + 2]));
            ++i;
        } else {
            return usage();
        }
    }
    // The firmware form is taken out before the general checks because its second word is a
    // protocol, where the other verbs have the host.
    if (argc - i == 5 && std::strcmp(argv[i], "firmware") == 0)
        return Firmware(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]), argv[i + 4]);
    const int left = argc - i;
    // The count includes the verb itself, so four words are what the reads up to argv[i + 3] need.
    if (left < 4)
        return usage();
    const std::string verb = argv[i];
    const char *hostText = argv[i + 1];
    const int port = std::atoi(argv[i + 2]);
    const char *path = argv[i + 3];
    std::uint32_t addr = 0;
    // Exact counts are required because the output name is read later from argv[i + 4], or from
    // argv[i + 5] for ftp.
    if ((verb == "http" || verb == "url" || verb == "tftp" || verb == "https") && left != 5)
        return usage();
    if (verb == "update" && left != 4)
        return usage();
    if (verb == "ftp" && left != 6)
        return usage();
    // Only url accepts a host that is not a dotted address. It is then called with addr still 0
    // and the host text beside it.
    if (port <= 0 || port > 65535 || (verb != "url" && !Address(hostText, &addr)))
        return usage();

    StartLikeTheProgram();
    int result = -1;
    if (verb == "http" || verb == "https") {
        SetCurUpgradeInfo(type, name);
        std::uint16_t connect = 0;
        char *buf = reinterpret_cast<char *>(AllocImgBuf());
        if (buf != nullptr) {
            result =
                verb == "http"
                    ? HTTPGetFile(hostText, addr, static_cast<std::uint16_t>(port), path, buf, &connect)
                    : HttpsGetFile(hostText, addr, static_cast<std::uint16_t>(port), path, buf, &connect);
            // The data has to be written before FreeImgBuf gives the buffer up. A write error is
            // reported on stderr but does not change the printed result.
            if (!Write(argv[i + 4], buf, result))
                std::fprintf(stderr, "fetch: cannot write %s\n", argv[i + 4]);
            FreeImgBuf();
        }
    } else if (verb == "tftp") {
        SetCurUpgradeInfo(type, name);
        char *buf = reinterpret_cast<char *>(AllocImgBuf());
        if (buf != nullptr) {
            result = boot_tftp_url(hostText, static_cast<std::uint16_t>(port), buf, path);
            if (!Write(argv[i + 4], buf, result))
                std::fprintf(stderr, "fetch: cannot write %s\n", argv[i + 4]);
            FreeImgBuf();
        }
    } else if (verb == "ftp") {
        SetCurUpgradeInfo(type, name);
        std::uint16_t connect = 0;
        char *buf = reinterpret_cast<char *>(AllocImgBuf());
        if (buf != nullptr) {
            // Here path is the directory and the next word the file, which moves the output name
            // one place further than in the other verbs.
            result = FTPGetFile(hostText, addr, static_cast<std::uint16_t>(port), path, argv[i + 4], buf,
                                &connect);
            if (!Write(argv[i + 5], buf, result))
                std::fprintf(stderr, "fetch: cannot write %s\n", argv[i + 5]);
            FreeImgBuf();
        }
    } else if (verb == "url") {
        // This verb uses a small buffer of its own instead of the image buffer, and the vector
        // frees it.
        std::vector<char> buf(4098);
        result = HTTPCRecordURL(hostText, addr, static_cast<std::uint16_t>(port), path, buf.data());
        if (!Write(argv[i + 4], buf.data(), result))
            std::fprintf(stderr, "fetch: cannot write %s\n", argv[i + 4]);
    } else if (verb == "update") {
        // The check is given no buffer pointer, but it runs only while the image buffer is
        // allocated. It has no output file, only the result.
        if (AllocImgBuf() != nullptr) {
            result = UpdateCheckRun(hostText, addr, static_cast<std::uint16_t>(port), path);
            FreeImgBuf();
        }
    } else {
        return usage();
    }
    if (reboot_type >= 0)
        std::printf("NEED_REBOOT %d\n", reboot_type);
    std::printf("result %d\n", result);
    std::fflush(stdout);
    return 0;
}
