// The call test and other maintenance steps a configuration flag asks the
// scan for, once a second.
#include "PSTN/l2_scan.h"

#include <cstdio>

#include "BSP/board_audio.h"
#include "BSP/codec.h"
#include "Cfg/CfgAccess.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_scan_parts.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"

namespace
{

using namespace l2scan;

constexpr int kPhoneBookUrls = 5;

// Advances one step per call, and do_call_test calls it once a second. State 0 only moves on,
// state 1 sends the first pair of speaker-key messages, and state 2 sends the second pair and
// counts the round, so a round takes three seconds.
void call_test_step()
{
    switch (call_test_state) {
    case 0:
        call_test_state = 1;
        break;
    case 1:
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, FXSCallPID);
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, CFGPID);
        call_test_state = 2;
        break;
    default:
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, FXSCallPID);
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, CFGPID);
        ++call_test_counts;
        zv_printf("######### It has done call test %d\n", call_test_counts);
        zv_syslog(kSyslogInfo, "######### It has done call test %d\n", call_test_counts);
        call_test_state = 0;
        break;
    }
}

void print_file(const char *path)
{
    std::FILE *f = host::fopen(path, "r");
    if (f == nullptr)
        return;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr)
        zv_printf("%s", buf);
    std::fclose(f);
}

// Flag 2 stays set in the configuration, so do_call_test comes here every second; the static
// limits the work to one pass per process. It is set before the loop, so an address that fails is
// not tried again.
void phone_book_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int i = 0; i < kPhoneBookUrls; ++i) {
        const char *url = CfgGetPhoneBookURL(i);
        if (url == nullptr || url[0] == '\0')
            continue;
        char buffer[1024] = {};
        if (L2RemotePhoneBook(url, buffer) > 0) {
            print_file("/tmp/rpb.ram");
            zv_printf("\r\nRemotePhoneBookURL %d Success!!!!!!\n", i);
        }
    }
}
} // namespace

void do_call_test()
{
    // 100 scans of 10 ms make one second; the other 99 calls end here.
    if (++call_test_10ms < 100)
        return;
    call_test_10ms = 0;
    // Becomes true at the 31st second and then stays true, which keeps configuration flags from
    // acting during the first half minute unless start_call_test was set elsewhere.
    if (++call_test_1s > 30)
        start_call_test = 1;
    if (start_call_test != 1)
        return;
    const int flag = CfgGetDoCallTestFlag(0);
    if (flag == 0)
        return;
    zv_printf("do_call_test: Flag:%d\n", flag);
    switch (flag) {
    case 1:
        call_test_step();
        return;
    case 2:
        phone_book_once();
        return;
    case 3:
        ReOpenPCM();
        break;
    case 4:
        restart_pcm_only();
        break;
    case 5:
        restart_20709();
        break;
    case 6:
        CfgSetTelnetEnable(1);
        break;
    case 7:
        CfgSetTelnetEnable(0);
        break;
    case 8:
        CfgSetFtpEnable(1);
        break;
    case 9:
        CfgSetFtpEnable(0);
        break;
    default:
        return;
    }
    // Reached by flags 3 to 9, which are one-shot: without the clear the same restart or setting
    // would repeat a second later. Flags 1 and 2 and unknown values return earlier and stay set.
    CfgClearTestFlag(0);
}
