// render: fills a page as the web server would, without the web server.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "Cfg/AspShow.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "iNet/ip/net_ip.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: render FILE\n"
    "Fills the page FILE as the web server would, over ./devroot,\n"
    "and writes the result to standard output (the page unchanged when it holds\n"
    "no script), so pages are checked without the web server.\n";

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    if (argc != 2) {
        return ToolUsage(kUsage);
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "render: cannot open %s\n", argv[1]);
        return 1;
    }
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's start: configuration, product identity, the MAC and the
    // link address that derives from it.
    // Its log lines go to standard error, so standard output is the page alone.
    std::fflush(stdout);
    int saved = ::dup(1);
    ::dup2(2, 1);
    CfgProc();
    GetProductTypeStr();
    InitLocalMac();
    initNetIp();
    std::string out;
    int n = File2Buffer(page.data(), out, static_cast<int>(page.size()));
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    const std::string &text = n > 0 ? out : page;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
