// sipua: the SIP user agent seen from outside.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Call/CallCtlData.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "MS/ms_term.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/start/start_seq.h"
#include "RTOS/oss/vos/start/start_wiring.h"
#include "RTOS/oss/vos/vos_port.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_build.h"
#include "host/paths.h"
#include "sipua_records.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: sipua --root DIR [--phone] [--set Pn=v ...]\n"
    "\n"
    "sipua --root DIR [--phone] [--set Pn=v ...]: the SIP user agent seen from\n"
    "outside. Writes the pairs as the stored configuration, starts the kernel\n"
    "on the real tick, the store, the UDP service and \"SIPPro\", and prints\n"
    "every message that call control and the screen bridge would receive:\n"
    "  CC <id> field=value ...     LCM <id> field=value ...\n"
    "Stdin: \"send <id> field=value ...\" posts a record from call control to\n"
    "\"SIPPro\"; \"set Pn=v ...\" sets keys and saves; \"build <METHOD> <to> [n]\"\n"
    "prints the request the builders make for account 0; \"answer <status>\n"
    "<file>\" the default response to the request in the file; \"state <chn>\n"
    "<n>\" sets the channel's call state in call control's table; \"quit\" ends.\n";

namespace
{

// Keeps a line's text and its newline together if a recorder and the command loop print at the
// same moment.
std::mutex s_out;

// Flushes after each line, so that a program reading through a pipe sees a message as soon as it
// is recorded and not when a buffer fills.
void line(const std::string &text)
{
    std::lock_guard<std::mutex> g(s_out);
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The returned recorder keeps the pointer, not a copy of the text, so the argument must outlive
// it; main passes string literals. The same word is the prefix of the printed line and the choice
// of record table in SipuaFormat.
OssTestReact printer(const char *to)
{
    return [to](const OssTestMsg &m) {
        // The power-on event is left out of the output, so it never shows up as a CC or LCM line.
        if (m.event == DevicePowerOnEvent)
            return;
        line(std::string(to) + " " + std::to_string(m.event) + " " +
             SipuaFormat(to, m.event, m.data.data(), static_cast<unsigned>(m.data.size())));
    };
}

// Splits on any run of white space and knows no quoting, so a value given to "send" or "set" on
// standard input cannot contain a space.
std::vector<std::string> words_of(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;)
        w.push_back(x);
    return w;
}

// "Pn=v": false when it is not that form.
bool set_pair(const std::string &pair)
{
    // Three characters are the least that can pass: "P1=" sets key 1 to an empty value.
    if (pair.size() < 3 || pair[0] != 'P')
        return false;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos)
        return false;
    char *end = nullptr;
    const long key = std::strtol(pair.c_str() + 1, &end, 10);
    // The digits must run right up to the '=': "P12x=3" stops at the x and is refused. The range
    // check lets the key fit the 16-bit cast below, and it also catches numbers too big for
    // strtol, which come back as the largest long.
    if (end != pair.c_str() + eq || key <= 0 || key > 65535)
        return false;
    // The value is everything after the first '=', so it may contain further '=' signs itself.
    return WebsSetCfgValue(static_cast<uint16_t>(key), pair.c_str() + eq + 1, 0, 0) == 0;
}

int usage()
{
    return ToolUsage(kUsage);
}

// A message as the stack prints it, then a line ".".
void print_message(vsip_message_t *m)
{
    char *t = nullptr;
    size_t n = 0;
    // A null message takes the error branch. The message still belongs to the caller; only the
    // printed text is released here.
    if (m && vsip_message_to_str(m, &t, &n) == 0) {
        line(std::string(t, n));
        vsip_free(t);
    } else {
        line("ERROR print");
    }
    // Printed after success and failure alike, because a message covers many lines and the reader
    // needs a fixed mark for the end of the reply.
    line(".");
}

// build <METHOD> <to> [CurSubMode]: the out-of-dialog request of account 0
// (for REGISTER <to> is the registrar).
void build_request(const std::vector<std::string> &w)
{
    // Indexing w[1] and w[2] relies on command having checked for at least three words.
    const std::string &method = w[1];
    // Without a From in account 0 the request is still built, with a loopback identity in its
    // place.
    const std::string from = AccountInfo[0].From[0] ? AccountInfo[0].From : "<sip:IPCall@127.0.0.1>";
    vsip_message_t *m = nullptr;
    int r;
    if (method == "REGISTER") {
        r = generating_register(&m, "UDP", from.c_str(), w[2].c_str(), nullptr, 3600, 0);
    } else {
        // Set again for every request other than REGISTER, so a mode from an earlier "build" does
        // not carry over; with no fourth word it is 0.
        CurSubMode = w.size() >= 4 ? std::atoi(w[3].c_str()) : 0;
        r = generating_request_out_of_dialog(&m, method.c_str(), w[2].c_str(), "UDP", from.c_str(), nullptr,
                                             0);
    }
    if (r != 0) {
        line("ERROR build " + method);
        line(".");
        return;
    }
    print_message(m);
    vsip_message_free(m);
}

// answer <status> <file>: the default response to the request in the file.
void answer_file(int status, const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (f) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    // A file that cannot be opened and an empty one both leave the text empty, so they end in the
    // same error reply as a failed parse.
    vsip_event_t *e = text.empty() ? nullptr : vsip_parse(text.data(), text.size());
    vsip_message_t *resp = nullptr;
    // The order matters: the event and its message must exist before the message is looked at, and
    // a response is turned away before the builder is asked to answer it.
    if (!e || !e->sip || MSG_IS_RESPONSE(e->sip) ||
        _vua_build_response_default(&resp, nullptr, status, e->sip) != 0) {
        line("ERROR answer " + path);
        line(".");
    } else {
        print_message(resp);
    }
    vsip_message_free(resp);
    vsip_event_free(e);
}

// Reports errors as lines and returns, so a bad command does not end the session. A known word
// with too few arguments matches no branch and ends at the "unknown command" reply.
void command(const std::string &text)
{
    std::vector<std::string> w = words_of(text);
    if (w.empty())
        return;
    if (w[0] == "set") {
        // A refused pair is reported and the rest are still applied; one save after the loop
        // covers them all.
        for (size_t i = 1; i < w.size(); ++i)
            if (!set_pair(w[i]))
                line("ERROR set " + w[i]);
        SaveCfg2Flash(0);
        return;
    }
    if (w[0] == "send" && w.size() >= 2) {
        const long id = std::strtol(w[1].c_str(), nullptr, 10);
        // Only ids listed in the "SIP" table can be sent, since the record's size and field names
        // come from there.
        const SipuaRecord *rec = SipuaRecordOf("SIP", static_cast<uint16_t>(id));
        if (!rec) {
            line("ERROR send: no record for " + w[1]);
            return;
        }
        std::vector<uint8_t> data;
        std::string why;
        if (!SipuaFill(*rec, std::vector<std::string>(w.begin() + 2, w.end()), data, why)) {
            line("ERROR send: " + why);
            return;
        }
        // Posts the whole record however few fields were named; the ones left out go as zero.
        if (TPMsg(static_cast<WORD16>(id), data.data(), static_cast<WORD16>(data.size()), SIPProPID) !=
            ROS_OK)
            line("ERROR send: refused");
        return;
    }
    if (w[0] == "state" && w.size() >= 3) {
        // The channel's call state in call control's table (96 idle).
        const long chn = std::strtol(w[1].c_str(), nullptr, 10);
        // Checked before the index below, which would otherwise reach outside CallCtlData.
        if (chn < 0 || chn >= CALL_MAX_CHN) {
            line("ERROR state: no channel " + w[1]);
            return;
        }
        CallCtlData[chn].CallState = static_cast<uint16_t>(std::atoi(w[2].c_str()));
        return;
    }
    if (w[0] == "build" && w.size() >= 3) {
        build_request(w);
        return;
    }
    if (w[0] == "answer" && w.size() >= 3) {
        answer_file(std::atoi(w[1].c_str()), w[2]);
        return;
    }
    line("ERROR unknown command " + w[0]);
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    std::string root;
    bool phone = false;
    std::vector<std::string> pairs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A "--root" with nothing after it fails this test and falls through to the usage.
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (a == "--phone")
            phone = true;
        else if (a == "--set") {
            // Takes words while they begin with 'P', so in "--set P1=a P2=b --phone" it stops at
            // "--phone". The pairs are only collected here, because the defaults set later would
            // overwrite them.
            while (i + 1 < argc && argv[i + 1][0] == 'P')
                pairs.push_back(argv[++i]);
        } else
            return usage();
    }
    if (root.empty())
        return usage();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    host::set_root(root);
    if (phone) {
        // Starts from this build's own profile and changes three fields. It is installed before
        // the defaults and the start, so whatever reads the profile there sees the phone.
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.aidNums = 4;
        BuildProfileSetForTest(p);
    }
    // The stored file: defaults with the pairs, as the key setter takes them.
    SetDefaultCfg(&CfgBuffer);
    for (const std::string &p : pairs)
        if (!set_pair(p)) {
            // Unlike "set" on standard input, a bad pair here ends the run, before anything is
            // saved or started.
            std::fprintf(stderr, "sipua: refused %s\n", p.c_str());
            return 2;
        }
    SaveCfg2Flash(0);

    // As the start sequence does, with recorders for call control and the
    // screen bridge.
    if (VOS_InitVOS() != VOS_OK)
        return 1;
    start_wire();
    CfgProc();
    if (InitTimer() != 0)
        return 1;
    WyxUdpInit();
    // The media layer too: the 10 ms scan works on its channels.
    MSTermLibInit();
    // Both recorders are put in place before InitScheOne, so that messages sent during the start
    // are printed too.
    OSS_TestPlay("CallCtlPro", printer("CC"));
    // Call control's table as its process records it: every channel idle.
    for (auto &c : CallCtlData)
        c.CallState = 96;
    OSS_TestPlay("LCMEntry", printer("LCM"));
    if (InitScheOne() != 0)
        return 1;
    voip_system_start.store(1);

    // End of input ends the run just as "quit" does. The word must be the whole line: "quit" with
    // a trailing space goes to command and is unknown there.
    for (std::string text; std::getline(std::cin, text);) {
        if (text == "quit")
            break;
        command(text);
    }
    std::fflush(stdout);
    // Leaves without running static destructors or exit handlers, which could pull objects away
    // from tasks still running. It also skips the usual flush of stdio, hence the fflush before
    // it.
    _exit(0);
}
