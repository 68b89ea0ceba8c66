// link-peer: plays the phone for the expansion module's program over the
// link's real sockets.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/vos/start/start_wiring.h"
#include "RTOS/oss/oss_test_harness.h"
#include "host/net_map.h"
#include "host/netif.h"
#include "host/paths.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: link-peer [--addr A] [--module-no N] [--pages FILE] [--user U] [--pass P]\n"
    "                 [--timeout S] [--no-auto-ack] [--ip-change]\n"
    "\n"
    "FILE: \"page\\tkey\\tKeyNo\\tDssType\\taid\\tValue\\tPickUpCode\\tLabel\" a line "
    "(tools/link-peer/sample).\n"
    "\n"
    "link-peer: plays the phone for the expansion module's program over the\n"
    "link's real sockets. It runs the program's own phone end (PhoneRecvExpM,\n"
    "PhoneCheckExpMConn each second) under a phone profile, answers the\n"
    "module's announcement and takes commands on standard input. Standard\n"
    "output carries the transcript; the program's own log goes to stderr.\n"
    "\n"
    "Transcript lines: \"<ms> in|out <addr>:<port> <bytes>\" per datagram and\n"
    "\"<ms> msg <receiver> <id> <bytes>\" per message posted to \"FXSCallPro\" or\n"
    "\"LCMEntry\"; bytes C-escaped, a \"<PASS_WORD:\" value shown as \"***\".\n"
    "\n"
    "Commands: ack ADDR | send TEXT | sendfrom ADDR:PORT TEXT | keepalive on|off |\n"
    "keyack on|off | status ... | sleep MS | quit   (TEXT with C escapes: \\n \\r \\t \\0 \\\\ \\xHH)\n"
    "\n"
    "Status messages to the module. Through the phone end's own writers:\n"
    "  status line INDEX AID STATUS      (extended key index; aid 238: none)\n"
    "  status blf PAGE KEY STATUS LED    (this module; LED 255: no custom code)\n"
    "  status onhook INDEX | status offhook INDEX\n"
    "Composed as the module parses them (choices the phone's format leaves\n"
    "open: the account keys are \"ACCOUNT%d_STATUS:\", and \"FORWARD_NUMBER\" is\n"
    "followed by \":\"):\n"
    "  status register S0 [S1 ...] | status dnd F | status record F |\n"
    "  status hold F | status voicemail F | status forward F [NUMBER] |\n"
    "  status led KEY COLOR EVENT | status screensaver MODE\n";

namespace
{

// Main fills this from the command line before it starts a thread; after that the fields are read
// without a lock, so code that changes one later would need its own protection.
struct Options {
    uint32_t addr = 0xAC140001u; // 172.20.0.1
    int moduleNo = 0;
    std::string pages, user, pass;
    int timeout = 60;
    bool autoAck = true;
    bool ipChange = false;
};

Options g_opt;
// Descriptor the transcript goes to. It starts as 1, but main swaps in a duplicate of standard
// output before it points 1 at stderr, which keeps the program's own printing out of the
// transcript.
int g_out = 1;
// Line is called from the main, announcement and command threads as well as from the hooks; the
// lock keeps their writes apart.
std::mutex g_outLock;
const auto g_start = std::chrono::steady_clock::now();
// Set by the quit command, by a failed transcript write and by main when the time is up. The loops
// poll it, so a stop takes effect at their next pass.
std::atomic<bool> g_quit{false};
std::atomic<bool> g_keepalive{true};
std::atomic<bool> g_keyack{true};
// Host byte order, with 0 meaning that the link socket has not received anything yet. Received
// stores the latest sender here, and the sending commands refuse to work while it is 0.
std::atomic<uint32_t> g_moduleIp{0};
std::atomic<uint16_t> g_modulePort{EXP_LINK_PORT};

std::string Dotted(uint32_t a)
{
    char b[16];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return b;
}

// Converts to host byte order, which Dotted and the network masks in main expect. On a malformed
// address it returns false and leaves the target untouched, so callers must test the result before
// using it.
bool ParseAddr(const std::string &s, uint32_t *a)
{
    in_addr x{};
    if (inet_pton(AF_INET, s.c_str(), &x) != 1)
        return false;
    *a = ntohl(x.s_addr);
    return true;
}

// Works on a length, not on a terminator, so NUL bytes inside a datagram show up as \0. The
// password value is masked before the escaping starts, while the text can still be searched in its
// raw form.
std::string Escape(const char *d, size_t n)
{
    std::string s(d, n), out;
    size_t pw = s.find("<PASS_WORD:");
    if (pw != std::string::npos) {
        // The tag is 11 characters long, so v is the first character of the value.
        // "<PASS_WORD:abc>" becomes "<PASS_WORD:***>"; without a closing '>' the whole remainder
        // is masked.
        size_t v = pw + 11, e = s.find('>', v);
        s.replace(v, (e == std::string::npos ? s.size() : e) - v, "***");
    }
    // The unsigned type matters: a byte such as 0xE9 would be negative as a signed char and would
    // be caught by the wrong test and printed with too many hex digits. Here it becomes \xe9,
    // which fits h with its terminator.
    for (unsigned char c : s) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char h[5];
                std::snprintf(h, sizeof h, "\\x%02x", c);
                out += h;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Turns the escapes of a typed command into raw bytes. The result may contain NUL bytes, so
// callers have to pass its size along and must not treat it as a C string.
std::string Unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as an ordinary
        // character.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case 'x':
            // At this point i stands on the x, so the test asks for two more characters. For
            // "\x41" the digits "41" give the byte 'A', and i moves past them.
            if (i + 2 < s.size()) {
                out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            }
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Builds the complete line first and hands it to a single write under the lock, so lines of
// different threads do not mix. The time is taken before the lock, so two neighbouring lines can
// carry slightly swapped stamps.
void Line(const std::string &what)
{
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start)
            .count());
    std::string l = std::to_string(ms) + " " + what + "\n";
    std::lock_guard<std::mutex> g(g_outLock);
    if (::write(g_out, l.data(), l.size()) < 0)
        g_quit = true;
}

void Datagram(const char *dir, uint32_t ip, uint16_t port, const void *d, size_t n)
{
    Line(std::string(dir) + " " + Dotted(ip) + ":" + std::to_string(port) + " " +
         Escape(static_cast<const char *>(d), n));
}

// Every datagram of the link socket: shown, then handed to the phone end
// unless the test switched that answer off.
void Received(char *text, uint32_t ip, uint16_t port)
{
    // The text is handled as a C string; the added 1 includes its terminator, which the transcript
    // then shows as \0.
    Datagram("in", ip, port, text, std::strlen(text) + 1);
    // The sender is remembered before the filter below, so a datagram whose answer is switched off
    // still tells the send commands where the module is.
    g_moduleIp = ip;
    g_modulePort = port;
    bool detect = std::strstr(text, "SOCKET_DETECT_EVENT") != nullptr;
    bool key = std::strstr(text, "EXP_KEYEVENT") != nullptr;
    // Returning here keeps the datagram from the phone end, so the module gets no reaction to it
    // from there. Other texts pass whatever the two switches say.
    if ((detect && !g_keepalive) || (key && !g_keyack))
        return;
    PhoneRecvExpM(text, ip, port);
}

// Returns a bound UDP socket that the caller must close, or -1 after closing it here. Address and
// port are in host byte order.
int SocketOn(uint32_t ip, uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    host::net_prepare_socket(s);
    int one = 1;
    // Has to precede the bind, because the option is consulted when the address is claimed.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (host::net_bind(s, ip, port) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The transcript line is written before the send, so it records the attempt and not the outcome.
void SendOn(int s, const std::string &bytes, uint32_t ip, uint16_t port)
{
    Datagram("out", ip, port, bytes.data(), bytes.size());
    host::net_sendto(s, bytes.data(), bytes.size(), MSG_NOSIGNAL, ip, port);
}

// Shared by the automatic answer and the ack command, so both send the same bytes. For module 0
// without --ip-change that is "EXP_NOTIFY_ACK\nEXP_NO:0\n" and a NUL.
std::string NotifyAck()
{
    std::string t = "EXP_NOTIFY_ACK\nEXP_NO:" + std::to_string(g_opt.moduleNo) + "\n";
    if (g_opt.ipChange)
        t += "EXP_NOTIFY_IP_CHANGE\n";
    // The terminator is part of the datagram. It is appended as a counted string because a plain
    // "\0" literal would add nothing.
    return t + std::string(1, '\0');
}

// The announcement answer (the phone end of this program has none).
void Announcements()
{
    // Runs on its own thread. Without multicast it leaves a note and ends while the rest of the
    // tool carries on; the ack command can then still answer a module by its address.
    int rx = SocketOn(EXP_NOTIFY_GROUP, EXP_NOTIFY_PORT);
    if (rx < 0 || host::net_join_group(rx, EXP_NOTIFY_GROUP) != 0) {
        Line("note no multicast: announcements are not heard");
        if (rx >= 0)
            close(rx);
        return;
    }
    // A second socket, bound to the phone's address, sends the answers, since the receiving one is
    // bound to the group address.
    int tx = SocketOn(g_opt.addr, 0);
    while (!g_quit) {
        pollfd p{rx, POLLIN, 0};
        // The 100 ms limit lets the loop notice g_quit even when no announcement arrives; main
        // joins this thread, so a wait without limit could hang the exit.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[2048];
        uint32_t ip = 0;
        uint16_t port = 0;
        ssize_t n = host::net_recvfrom(rx, buf, sizeof buf, 0, &ip, &port);
        if (n <= 0)
            continue;
        Datagram("in", ip, port, buf, static_cast<size_t>(n));
        // The buffer is not terminated, so the search runs over a string of exactly n bytes. The
        // answer goes to the check group and not to the sender, and g_moduleIp stays as it was: an
        // announcement alone does not make the send command usable.
        if (g_opt.autoAck && std::string(buf, static_cast<size_t>(n)).find("EXP_NOTIFY") != std::string::npos)
            SendOn(tx, NotifyAck(), EXP_CHECK_GROUP, EXP_CHECK_PORT);
    }
    close(tx);
    close(rx);
}

// Adds the terminating NUL to a composed message and sends it from the link port of the phone's
// address to the last module heard. Callers pass the text without the NUL.
void SendModule(const std::string &text)
{
    if (g_moduleIp == 0)
        return Line("error no module heard yet");
    std::string t = text + std::string(1, '\0');
    Datagram("out", g_moduleIp, g_modulePort, t.data(), t.size());
    UdpFastSend(g_opt.addr, EXP_LINK_PORT, g_moduleIp, g_modulePort, t.data(),
                static_cast<unsigned>(t.size()), ExpKeyPos);
}

// Two kinds of message leave from here: line, blf, onhook and offhook go through the phone end's
// own functions and may be refused through rc, the others are composed as text and handed to
// SendModule.
void Status(const std::string &args)
{
    std::istringstream in(args);
    std::string what;
    in >> what;
    std::vector<int> v;
    // Collects integers up to the first word that is not one; the count later decides whether a
    // status has enough arguments.
    for (int x; in >> x;)
        v.push_back(x);
    // A second pass fetches the third word as text, because a forward number must keep its exact
    // digits. For "forward 1 0123" v holds 1 and 123, while number stays "0123".
    std::istringstream again(args);
    std::string skip, number;
    again >> skip >> skip >> number;
    const std::string no = "EXP_NO:" + std::to_string(g_opt.moduleNo) + "\n";
    // Kept across calls and incremented before use, so the first screensaver message carries 1001
    // and the next 1002.
    static int s_event = 1000;
    // Prints an error when numbers are missing, so it has to stand behind the name test in a
    // condition; the short circuit then keeps it silent for statuses that were not asked for.
    auto need = [&](size_t n) {
        if (v.size() >= n)
            return true;
        Line("error status " + what + " needs " + std::to_string(n) + " numbers");
        return false;
    };
    // Composes the messages that carry a single flag. "dnd 1" for module 0 yields
    // "EXP_DND_STATUS\nEXP_NO:0\nDND_FLAG:1\n".
    auto flag = [&](const char *name, const char *key) {
        if (need(1))
            SendModule(std::string(name) + "\n" + no + key + std::to_string(v[0]) + "\n");
    };
    int rc = 0;
    if (what == "line" && need(3)) {
        rc = SendLineStatusToExp(v[0], v[1], v[2]);
    } else if (what == "blf" && need(4)) {
        // The inner braces hold module, page and key. The casts are needed because brace
        // initialization does not accept a narrowing from int.
        ExpansionStatus st{
            {static_cast<uint16_t>(g_opt.moduleNo), static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1])},
            static_cast<uint16_t>(v[2]),
            0,
            static_cast<uint16_t>(v[3])};
        rc = SendBlfStatusToExp(&st);
    } else if ((what == "onhook" || what == "offhook") && need(1)) {
        rc = what == "onhook" ? CheckExpMOnhook(v[0]) : CheckExpMOffhook(v[0]);
    } else if (what == "register" && need(1)) {
        // The account count is simply how many numbers were typed: "register 1 0" sends
        // ACCOUNT_NUM:2, ACCOUNT0_STATUS:1 and ACCOUNT1_STATUS:0.
        std::string t = "EXP_REGISTER_STATUS\n" + no + "ACCOUNT_NUM:" + std::to_string(v.size()) + "\n";
        for (size_t i = 0; i < v.size(); ++i)
            t += "ACCOUNT" + std::to_string(i) + "_STATUS:" + std::to_string(v[i]) + "\n";
        SendModule(t);
    } else if (what == "dnd") {
        flag("EXP_DND_STATUS", "DND_FLAG:");
    } else if (what == "record") {
        flag("EXP_RECORD_STATUS", "RECORD_FLAG:");
    } else if (what == "hold") {
        flag("EXP_HOLD_STATUS", "FLAG:");
    } else if (what == "voicemail") {
        flag("EXP_VOICEMAIL_STATUS", "VOICEMAIL_STATUS:");
    } else if (what == "forward" && need(1)) {
        std::string t = "EXP_FORWARD_STATUS\n" + no + "FORWARD_FLAG:" + std::to_string(v[0]) + "\n";
        if (!number.empty())
            t += "FORWARD_NUMBER:" + number + "\n";
        SendModule(t);
    } else if (what == "led" && need(3)) {
        SendModule("EXP_LED_EVENT\n" + no + "EXP_KEYNO:" + std::to_string(v[0]) +
                   "\nLED_COLOR:" + std::to_string(v[1]) + "\nLED_EVENT:" + std::to_string(v[2]) + "\n");
    } else if (what == "screensaver" && need(1)) {
        SendModule("EXP_SCREENSAVER\nEVENT_ID:{" + std::to_string(++s_event) + "}\n" + no +
                   "<ScreensaverMode:" + std::to_string(v[0]) + ">\n");
    } else if (v.empty() && what != "register") {
        Line("error unknown status " + what);
    }
    if (rc < 0) {
        // The values start at -1, so whatever the lookup leaves unset is recognizable in the error
        // line.
        int n = -1, page = -1, key = -1;
        const int d = v.empty() ? -1 : GetDetailMessageInfo(v[0], &n, &page, &key);
        Line("error status " + what + " refused (modules " + std::to_string(CheckExpMUsed()) + ", key " +
             std::to_string(d) + " module " + std::to_string(n) + ")");
    }
}

void Command(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in, rest);
    // Removes just the one space that separates command and argument; further spaces belong to the
    // text to be sent.
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    if (cmd == "quit") {
        g_quit = true;
    } else if (cmd == "ack") {
        uint32_t to;
        if (!ParseAddr(rest, &to))
            return Line("error bad address " + rest);
        // Works before any module has been heard, since the address comes from the command. With
        // --no-auto-ack this is the way to choose the moment of the answer.
        std::string t = NotifyAck();
        Datagram("out", to, EXP_LINK_PORT, t.data(), t.size());
        UdpFastSend(g_opt.addr, EXP_LINK_PORT, to, EXP_LINK_PORT, t.data(), static_cast<unsigned>(t.size()),
                    ExpKeyPos);
    } else if (cmd == "send") {
        if (g_moduleIp == 0)
            return Line("error no module heard yet");
        // Sends exactly the typed bytes. Unlike SendModule it adds no NUL, so a text that should
        // end in one needs a typed \0.
        std::string t = Unescape(rest);
        Datagram("out", g_moduleIp, g_modulePort, t.data(), t.size());
        UdpFastSend(g_opt.addr, EXP_LINK_PORT, g_moduleIp, g_modulePort, t.data(),
                    static_cast<unsigned>(t.size()), ExpKeyPos);
    } else if (cmd == "sendfrom") {
        size_t sp = rest.find(' ');
        std::string where = rest.substr(0, sp);
        size_t colon = where.find(':');
        uint32_t ip;
        if (sp == std::string::npos || colon == std::string::npos || !ParseAddr(where.substr(0, colon), &ip))
            return Line("error bad source " + where);
        if (g_moduleIp == 0)
            return Line("error no module heard yet");
        // A short-lived socket gives the datagram a source other than the phone's link port, which
        // shows how the module treats a different sender.
        int s = SocketOn(ip, static_cast<uint16_t>(std::atoi(where.c_str() + colon + 1)));
        if (s < 0)
            return Line("error cannot bind " + where);
        SendOn(s, Unescape(rest.substr(sp + 1)), g_moduleIp, g_modulePort);
        close(s);
    } else if (cmd == "status") {
        Status(rest);
    } else if (cmd == "keepalive" || cmd == "keyack") {
        (cmd == "keepalive" ? g_keepalive : g_keyack) = rest == "on";
    } else if (cmd == "sleep") {
        // Holds back the following commands only; the main loop keeps up the connection check each
        // second meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
    } else if (!cmd.empty()) {
        Line("error unknown command " + cmd);
    }
}

void Commands()
{
    std::string line;
    char c;
    // The read blocks, so this thread may not see g_quit until more input comes. End of input ends
    // the thread but not the run, which goes on until its timeout; a command runs once its newline
    // has arrived.
    while (!g_quit && ::read(0, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        Command(line);
        line.clear();
    }
}

// "page\tkey\tKeyNo\tDssType\taid\tValue\tPickUpCode\tLabel" per line.
void LoadPages(const std::string &file, EXPANSION_CFG &r)
{
    // A file that cannot be opened gives no lines, so the keys keep their present values.
    std::ifstream in(file);
    std::string l;
    while (std::getline(in, l)) {
        // Fresh strings for each line, so fields missing at the end are empty and become 0 or an
        // empty text instead of repeating the line before.
        std::string f[8];
        std::istringstream s(l);
        for (auto &x : f)
            std::getline(s, x, '\t');
        int p = std::atoi(f[0].c_str()), k = std::atoi(f[1].c_str());
        // Page and key index the array below, so lines outside pages 0 to 1 and keys 0 to 19 are
        // skipped.
        if (p < 0 || p > 1 || k < 0 || k > 19)
            continue;
        DssKeyAttrStruct &a = r.ExpKeyAttr[p][k];
        a.KeyNo = std::atoi(f[2].c_str());
        a.DssType = static_cast<DSS_TYPE>(std::atoi(f[3].c_str()));
        a.aid = std::atoi(f[4].c_str());
        std::snprintf(a.Value, sizeof a.Value, "%s", f[5].c_str());
        std::snprintf(a.PickUpCode, sizeof a.PickUpCode, "%s", f[6].c_str());
        std::snprintf(a.Label, sizeof a.Label, "%s", f[7].c_str());
    }
}

int Usage()
{
    return ToolUsage(kUsage);
}

void Post(const OssTestMsg &m, const char *to)
{
    // The power-on event is left out of the transcript.
    if (m.event == DevicePowerOnEvent)
        return;
    Line(std::string("msg ") + to + " " + std::to_string(m.event) + " " +
         Escape(reinterpret_cast<const char *>(m.data.data()), m.data.size()));
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A missing value becomes an empty string: --addr rejects it, and the numeric options read
        // it as 0.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--addr") {
            if (!ParseAddr(next(), &g_opt.addr))
                return Usage();
        } else if (a == "--module-no") {
            g_opt.moduleNo = std::atoi(next().c_str());
        } else if (a == "--pages") {
            g_opt.pages = next();
        } else if (a == "--user") {
            g_opt.user = next();
        } else if (a == "--pass") {
            g_opt.pass = next();
        } else if (a == "--timeout") {
            g_opt.timeout = std::atoi(next().c_str());
        } else if (a == "--no-auto-ack") {
            g_opt.autoAck = false;
        } else if (a == "--ip-change") {
            g_opt.ipChange = true;
        } else {
            return Usage();
        }
    }
    // Only 172.20.x.x and 10.20.x.x are accepted. The module number is checked here because it
    // later indexes the key configuration.
    uint32_t net = g_opt.addr & 0xFFFF0000u;
    if ((net != 0xAC140000u && net != 0x0A140000u) || g_opt.moduleNo < 0 || g_opt.moduleNo >= EXP_MODULE_MAX)
        return Usage();
    // The transcript keeps standard output; the program's log goes to stderr.
    g_out = dup(1);
    dup2(2, 1);
    char root[] = "/tmp/lpeerXXXXXX";
    // Gives each run its own file root, deleted again at the end. mkdtemp writes the chosen name
    // into the array, so root cannot be a constant string.
    if (mkdtemp(root) == nullptr)
        return 1;
    host::set_root(root);

    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
    p.isPhone = 1;
    BuildProfileSetForTest(p);
    WanIpConflict = net == 0x0A140000u ? 1 : 0;
    const uint8_t mac[6] = {
        0, 0, 0, 0, static_cast<uint8_t>(g_opt.addr >> 8), static_cast<uint8_t>(g_opt.addr)};
    host::netif_set("eth0", Dotted(g_opt.addr).c_str(), "255.255.0.0", mac);
    if (!g_opt.pages.empty())
        LoadPages(g_opt.pages, CfgBuffer.ExpansionKeyConfig[g_opt.moduleNo]);
    std::snprintf(CfgBuffer.LoginUser1, sizeof CfgBuffer.LoginUser1, "%s", g_opt.user.c_str());
    std::snprintf(CfgBuffer.AdminPassword, sizeof CfgBuffer.AdminPassword, "%s", g_opt.pass.c_str());

    OSS_TestReset();
    OSS_TestPlay("FXSCallPro", [](const OssTestMsg &m) { Post(m, "FXSCallPro"); });
    OSS_TestPlay("LCMEntry", [](const OssTestMsg &m) { Post(m, "LCMEntry"); });
    gOssProcHooks.ExpMPro = ExpMPro;
    gWyxUdpHooks = start_wyxudp_hooks();
    if (OSS_TestStart() != 0 || WyxUdpInit() != 0)
        return 1;
    // This must come after the table was assigned as a whole, which would overwrite it, and before
    // the link socket opens, so that the first datagram already passes through Received.
    gWyxUdpHooks.PhoneRecvExpM = Received;
    gExpLinkHooks.SendTap = [](const void *d, size_t n, uint32_t ip, uint16_t port) {
        Datagram("out", ip, port, d, n);
    };
    if (InitExpTransUdp() != 0) {
        Line("error the link socket does not open");
        return 1;
    }
    Line("ready " + Dotted(g_opt.addr) + ":10025 module " + std::to_string(g_opt.moduleNo));

    std::thread ann(Announcements);
    std::thread cmds(Commands);
    cmds.detach();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(g_opt.timeout);
    // The due time advances by whole seconds from the previous one, not from the current time, so
    // the 20 ms sleeps do not add up to a drift.
    auto nextCheck = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!g_quit && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() >= nextCheck) {
            PhoneCheckExpMConn();
            nextCheck += std::chrono::seconds(1);
        }
    }
    // Needed when the loop ended by timeout: without it the announcement thread would keep running
    // and the join would never return.
    g_quit = true;
    ann.join();
    Line("end");
    WyxUdpResetForTest();
    OSS_TestReset();
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, so cleaning up cannot prevent
    // the exit.
    std::filesystem::remove_all(root, ec);
    // The command thread may still wait on standard input.
    _exit(0);
}
