// linedrive: the line process alone, for engineers and tests.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "MS/ms_scan.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_process.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/start/start_seq.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/board_dev.h"
#include "host/paths.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: linedrive [--profile module|adapter|gateway|phone|phone-nolcd|doorphone|doorphone-c] [--root "
    "DIR]\n"
    "                 [--set PKEY=VALUE]... [--digits N] [--aid N] [--cc STATE]\n"
    "\n"
    "linedrive: the line process alone, for engineers and tests. The kernel\n"
    "runs through its test harness on the manual tick, with the real\n"
    "\"FXSCallPro\", recorders in the rows of \"CallCtlPro\", \"LCMEntry\" and\n"
    "\"ExpMPro\", the board's host back-end and the 10 ms scan on every tick.\n"
    "\n"
    "Stand-ins for call control's services, each only with its flag: --digits N\n"
    "(the digit map completes a number of N characters or one ending in \"T\"),\n"
    "--aid N (the first registered account), --cc STATE (call control's state\n"
    "of channel 0).\n"
    "\n"
    "Standard input, one command a line:\n"
    "  tick N                 N ticks of 10 ms\n"
    "  hook 0|1               what the codec reports (1 off-hook)\n"
    "  key RAW                what the key board reports from now on (hex; 0 none)\n"
    "  send EVENT [WORD ...]  a message to \"FXSCallPro\" (16-bit words, decimal or 0x)\n"
    "  uri call ACCOUNT NUMBER web|url, uri hangup, uri key NAME   (prints \"= RESULT\")\n"
    "  state                  \"state CHN 0xSTATE\" per channel\n"
    "Output: the program's log, \"-> NAME EVENT LEN HEX\" for each message a\n"
    "recorder gets and \"call NAME ARGS\" for each media verb the line asks for.\n";

namespace fs = std::filesystem;

namespace
{

// One selectable device. main matches name against --profile, and set_profile copies the other
// fields into the build profile.
struct ProfileName {
    const char *name;
    std::uint16_t device;
    int isPhone, isLcdPhone;
};

// The first row is the default when --profile is not given. "phone" and "phone-nolcd" share a
// device type and differ only in isLcdPhone.
constexpr ProfileName kProfiles[] = {
    {"module", DEVICE_TYPE_EXPANSION_MODULE, 0, 0},      {"adapter", DEVICE_TYPE_FXS_ADAPTER_1_A, 0, 0},
    {"gateway", DEVICE_TYPE_FXS_GATEWAY_4, 0, 0},        {"phone", DEVICE_TYPE_PHONE_4LINE_A, 1, 1},
    {"phone-nolcd", DEVICE_TYPE_PHONE_4LINE_A, 1, 0},    {"doorphone", DEVICE_TYPE_AUTO_ANSWER_PHONE, 1, 0},
    {"doorphone-c", DEVICE_TYPE_RING_LED_PHONE_C, 1, 0},
};

int g_digits = -1, g_aid = -1, g_cc = 96;

// The media verbs print as "call" lines.
void wire_doubles(bool digits, bool aid, bool cc)
{
    // The verbs print through the program's own log function, which keeps them in sequence with
    // its log lines.
    gL2Hooks.MSDspReqPlayTone = [](WORD16 c, WORD16 t) { zv_printf("call MSDspReqPlayTone %u %u\n", c, t); };
    gL2Hooks.MSDspReqStopTone = [](WORD16 c, WORD16 t) { zv_printf("call MSDspReqStopTone %u %u\n", c, t); };
    gL2Hooks.MSDspReqPlayDTAS = [](WORD16 c) { zv_printf("call MSDspReqPlayDTAS %u\n", c); };
    gL2Hooks.MSDspChnActive = [](WORD16 c) { zv_printf("call MSDspChnActive %u\n", c); };
    gL2Hooks.MSDspChnDeActive = [](WORD16 c) { zv_printf("call MSDspChnDeActive %u\n", c); };
    gL2Hooks.MSDspReqDTMFDetect = [](WORD16 c) { zv_printf("call MSDspReqDTMFDetect %u\n", c); };
    gL2Hooks.MSDspReqDTMFUnDetect = [](WORD16 c) { zv_printf("call MSDspReqDTMFUnDetect %u\n", c); };
    // Each of these three hooks is replaced only when its flag was given. Otherwise it stays as it
    // was.
    if (digits)
        gL2Hooks.DigitmapProReq = [](WORD16, BYTE, char *number) {
            // With --digits 3 the number "12" gives 0 and "123" gives 1, while "9T" gives 1 at any
            // setting. The test n > 0 keeps an empty number from being read before its start.
            const std::size_t n = std::strlen(number);
            return static_cast<int>(n) == g_digits || (n > 0 && number[n - 1] == 'T') ? 1 : 0;
        };
    if (aid)
        gL2Hooks.GetFirstAvaliableAid = [] { return g_aid; };
    if (cc)
        gL2Hooks.GetCallCtlState = [](WORD16 c) { return c == 0 ? g_cc : 96; };
}

int usage()
{
    return ToolUsage(kUsage);
}

void recorder(const char *name)
{
    // The lambda keeps only the pointer, so name must outlive the recorder. The callers pass
    // string literals, which do.
    OSS_TestPlay(name, [name](const OssTestMsg &m) {
        std::string hex;
        char b[3];
        for (BYTE c : m.data) {
            // Two hex digits and the terminator fill b exactly, so the bytes 0x0a 0xff are printed
            // as "0aff".
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        zv_printf("-> %s %u %u %s\n", name, m.event, m.len, hex.c_str());
    });
}

// Starts from the profile of this build and overrides only the fields that differ between the
// rows, so everything else keeps its built value.
void set_profile(const ProfileName &p)
{
    BuildProfile b = BuildProfileOfThisBuild();
    b.deviceType = p.device;
    b.isPhone = p.isPhone;
    b.isLcdPhone = p.isLcdPhone;
    // The gateway has four channels, every other profile one. The port kinds are filled for all
    // four regardless.
    b.phyChnNums = p.device == DEVICE_TYPE_FXS_GATEWAY_4 ? 4 : 1;
    for (int c = 0; c < 4; ++c)
        b.fxsOrFxo[c] = 1;
    BuildProfileSetForTest(b);
}

void node(const fs::path &root, const char *name, const char *text)
{
    // An existing node is left alone, so a directory given with --root can bring its own content
    // for it.
    if (!fs::exists(root / "dev" / name))
        std::ofstream(root / "dev" / name) << text;
}

// Carries out one input line and then waits until the kernel is idle. The effects of a command are
// thus finished and printed before the next line is read.
void command(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    // A line that is empty or holds only blanks is skipped.
    if (!(in >> cmd))
        return;
    if (cmd == "tick") {
        // A missing or unreadable count leaves 0, so no tick is made.
        unsigned long n = 0;
        in >> n;
        OSS_TestStepTicks(static_cast<WORD32>(n));
    } else if (cmd == "hook") {
        int v = 0;
        in >> v;
        host::board_set_hook(v);
    } else if (cmd == "key") {
        std::string raw;
        in >> raw;
        // The value is read as hexadecimal with or without 0x. Text that is no number gives 0,
        // which releases the keys.
        host::board_keys_hold(static_cast<std::uint32_t>(std::strtoul(raw.c_str(), nullptr, 16)));
    } else if (cmd == "send") {
        std::string word;
        unsigned long event = 0;
        in >> word;
        // Base 0 accepts decimal and 0x forms, and takes a leading zero as octal.
        event = std::strtoul(word.c_str(), nullptr, 0);
        std::vector<WORD16> words;
        while (in >> word)
            words.push_back(static_cast<WORD16>(std::strtoul(word.c_str(), nullptr, 0)));
        PID line_pid{};
        GET_PID("FXSCallPro", &line_pid);
        // The length is in bytes, not words: "send 0x10 1 2" sends event 16 with 4 bytes. Without
        // words the data pointer is null and the length 0.
        TPMsg(static_cast<WORD16>(event), words.empty() ? nullptr : words.data(),
              static_cast<WORD16>(words.size() * sizeof(WORD16)), line_pid);
    } else if (cmd == "uri") {
        std::string what, a, b, c;
        in >> what >> a >> b >> c;
        // This value is printed when the word after uri is none of the three known ones.
        int r = -1;
        if (what == "call") {
            // URIReqCall takes the account as writable text, so it gets a terminated copy of its
            // own.
            std::vector<char> account(a.begin(), a.end());
            account.push_back('\0');
            r = URIReqCall(account.data(), b.c_str(), c == "web" ? 1 : 0);
        } else if (what == "hangup") {
            r = URIReqHangUp();
        } else if (what == "key") {
            r = URIReqKey(a.c_str());
        }
        // Waiting here as well puts everything the request sets off ahead of its "=" line in the
        // output.
        OSS_TestWaitIdle();
        zv_printf("= %d\n", r);
    } else if (cmd == "state") {
        for (WORD16 c = 0; c < L2_CHANNELS; ++c)
            zv_printf("state %u 0x%x\n", c, GetL2CallState(c));
    } else {
        zv_printf("linedrive: unknown command %s\n", cmd.c_str());
    }
    OSS_TestWaitIdle();
}

// Set by the command task and polled by main, possibly on different threads, hence atomic.
std::atomic<bool> g_done{false};

// The commands run in a task, as the scan does on the device (its sends
// carry the task's sender, not an unknown thread's).
int command_task()
{
    std::string line;
    while (std::getline(std::cin, line))
        command(line);
    // Set once input has ended and the last command has settled. main may tear the kernel down
    // from this moment on.
    g_done = true;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    // The options are only collected at first. Settings can be stored and hooks replaced only
    // after the root and the profile are in place.
    const ProfileName *profile = &kProfiles[0];
    std::string root;
    std::vector<std::pair<int, std::string>> sets;
    bool digits = false, aid = false, cc = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every option here takes a value, so a last word standing alone is a wrong call.
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--profile") {
            profile = nullptr;
            for (const ProfileName &p : kProfiles)
                if (v == p.name)
                    profile = &p;
            if (profile == nullptr)
                return usage();
        } else if (a == "--digits" || a == "--aid" || a == "--cc") {
            char *end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // The whole text must be a number: both "12x" and an empty value are refused.
            if (end == v.c_str() || *end != '\0')
                return usage();
            (a == "--digits" ? g_digits : a == "--aid" ? g_aid : g_cc) = static_cast<int>(n);
            (a == "--digits" ? digits : a == "--aid" ? aid : cc) = true;
        } else if (a == "--root") {
            root = v;
        } else if (a == "--set") {
            // Only the first = divides, so the value may contain more of them. "P30=a=b" becomes
            // key 30 with the value "a=b".
            auto eq = v.find('=');
            if (eq == std::string::npos || v[0] != 'P')
                return usage();
            sets.emplace_back(std::atoi(v.c_str() + 1), v.substr(eq + 1));
        } else {
            return usage();
        }
    }
    bool temporary = root.empty();
    if (temporary) {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/zvldXXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return 1;
        root = tmpl;
    }
    fs::create_directories(fs::path(root) / "dev");
    fs::create_directories(fs::path(root) / "tmp");
    host::set_root(root);
    node(root, "expand", "");
    // The expansion module gets "nochip" as its codec text, every other profile "cx20709". The
    // nodes are laid down before the board init calls further on.
    node(root, "pcm0", profile->device == DEVICE_TYPE_EXPANSION_MODULE ? "nochip" : "cx20709");
    set_profile(*profile);

    CfgProc();
    // The --set values follow CfgProc so that they override what it set up, and they precede the
    // kernel start so that the tasks see them from the beginning.
    for (auto &[key, value] : sets)
        WebsSetCfgValue(static_cast<uint16_t>(key), value.c_str(), 0, 0);
    init_pcm_slic();
    init_keypad();
    // The recorders are in place before the kernel starts, so messages sent during the start are
    // printed too.
    for (const char *name : {"CallCtlPro", "LCMEntry", "ExpMPro"})
        recorder(name);
    gScan10msSteps.PSTNStatusScan = PSTNStatusScan;
    gScan10msSteps.do_call_test = do_call_test;
    gOssHooks.Scan_10ms = Scan_10ms;
    gOssProcHooks.FXSCallPro = FXSCallPro;
    wire_doubles(digits, aid, cc);
    if (OSS_TestStart() != 0) {
        std::fprintf(stderr, "linedrive: the kernel did not start\n");
        return 1;
    }
    // The tasks get to finish their start-up work before the system is marked as started and the
    // first command is read.
    OSS_TestWaitIdle();
    voip_system_start = 1;

    // If the task cannot be created, the commands run right here instead. g_done is then already
    // set and the wait below ends at once.
    if (taskSpawn("tLineDrive", 30, 0, 32768, command_task) < 0)
        command_task();
    while (!g_done)
        ::usleep(1000);

    OSS_TestReset();
    // The temporary root is deleted only after the kernel has been reset. A directory named with
    // --root is kept.
    if (temporary) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return 0;
}
