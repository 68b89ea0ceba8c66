// tools/sipua on the phone profile registering account 0 ("100") with
// kamailio in the peer namespace: the REGISTER, its digest answer to the
// 401, the reports, the contact kamailio keeps, a wrong password and its
// back-off, the refresh of a short period, deactivation, and the move to
// the failover server when the primary never answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;
using std::chrono::seconds;

// One REGISTER as kamailio logs it: "REG k=v|k=v|...".
using Reg = std::map<std::string, std::string>;

// Builds a script that logs each REGISTER before it checks credentials, so both the plain attempt
// and the one with a digest show up in the log. The fields are written as "name=value" joined by
// "|", which is the layout Registrar::registers() splits, so the two must change together.
// `max_expires` caps the period the registrar grants, and `password` is the plain text the digest
// is checked against.
std::string config(const std::string &addr, const std::string &run, const std::string &password,
                   int max_expires)
{
    // With db_mode 0 the contacts live in memory only, so a new kamailio starts with an empty
    // location table. The ctl socket sits in `run`, where dump() looks for it.
    return "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
           "listen=udp:" +
           addr +
           ":5060\n"
           "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
           "loadmodule \"ctl.so\"\nloadmodule \"kex.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "modparam(\"registrar\", \"max_expires\", " +
           std::to_string(max_expires) +
           ")\n"
           "modparam(\"ctl\", \"binrpc\", \"unix:" +
           run +
           "/ctl\")\n"
           "request_route {\n"
           "  if (method == \"REGISTER\") {\n"
           "    xlog(\"L_ERR\", \"REG "
           "ruri=$ru|cseq=$cs|callid=$ci|ftag=$ft|expires=$hdr(Expires)|contact=$hdr(Contact)|"
           "supported=$hdr(Supported)|auth=$hdr(Authorization)|mac=$hdr(Mac)|to=$si|at=$TV(Sn)\\n\");\n"
           "    if (!pv_www_authenticate(\"$td\", \"" +
           password +
           "\", \"0\")) {\n"
           "      www_challenge(\"$td\", \"1\");\n"
           "      exit;\n"
           "    }\n"
           "    if (!save(\"location\")) sl_reply_error();\n"
           "    exit;\n"
           "  }\n"
           "  sl_send_reply(\"404\", \"Not here\");\n"
           "}\n";
}

// Runs one kamailio on `addr` in the peer namespace and reads back what it saw. The request
// history comes from its log, the contacts it currently holds from its control socket. Directory
// and log names contain the address, so two registrars can share one temp directory, as the
// failover test needs.
class Registrar
{
  public:
    Registrar(const Net &net, const std::string &dir, const std::string &addr, int max_expires = 3600,
              const std::string &password = "secret")
        : run_(dir + "/kam-" + addr), log_(dir + "/kam-" + addr + ".log")
    {
        // The directory has to exist before the config is written into it and before kamailio puts
        // its control socket and pid file there.
        std::filesystem::create_directories(run_);
        const std::string cfg = run_ + "/kamailio.cfg";
        // The temporary stream is closed at the end of this statement, so the config is completely
        // on disk before the process starts.
        std::ofstream(cfg) << config(addr, run_, password, max_expires);
        // "-DD" keeps kamailio in the foreground as the direct child, and "-E" sends its log to
        // stderr, which is where the REG lines come from.
        proc_ = std::make_unique<PeerProcess>(
            net,
            std::vector<std::string>{"kamailio", "-f", cfg, "-DD", "-E", "-Y", run_, "-P", run_ + "/pid"},
            log_, run_);
        // Only the address is kept, so the Net must outlive this object; the tests declare it
        // first for that reason.
        net_ = &net;
    }
    void stop() { proc_.reset(); }
    std::string log() const { return slurp(log_); }
    // Parses the whole log again on each call and returns the REGISTERs oldest first. A test polls
    // by calling it until the vector has grown, and an index seen once keeps naming the same
    // request.
    std::vector<Reg> registers() const
    {
        std::vector<Reg> out;
        const std::string l = log();
        const std::regex line("REG (ruri=[^\\n]*)");
        for (std::sregex_iterator i(l.begin(), l.end(), line), e; i != e; ++i) {
            Reg r;
            std::string rest = (*i)[1].str();
            size_t at = 0;
            // Walks the pieces between bars. For "a=1|b=2" (7 characters) the first piece ends at
            // 3 and `at` becomes 4; the second finds no bar, ends at 7, and `at` becomes 8, which
            // ends the loop.
            while (at <= rest.size()) {
                size_t bar = rest.find('|', at);
                if (bar == std::string::npos)
                    bar = rest.size();
                const std::string kv = rest.substr(at, bar - at);
                // Splits at the first "=" only, because the values contain more of them:
                // "auth=Digest username=..." must give the key "auth" and keep the rest whole. A
                // piece without "=" is dropped.
                const size_t eq = kv.find('=');
                if (eq != std::string::npos)
                    r[kv.substr(0, eq)] = kv.substr(eq + 1);
                at = bar + 1;
            }
            out.push_back(r);
        }
        return out;
    }
    // Lists the contacts kamailio holds at this moment. kamcmd reaches it over the unix socket,
    // and the tests search the returned text for the device's contact URI.
    std::string dump() const { return run(net_->in_peer("kamcmd -s unix:" + run_ + "/ctl ul.dump")); }

  private:
    std::string run_, log_;
    std::unique_ptr<PeerProcess> proc_;
    const Net *net_ = nullptr;
};

// "secret" equals the default password of Registrar, so this account registers unless a test
// passes another one. P32=60 shows up as Expires 3600, and the 2 used in the failover test as a
// period of 120 s.
const std::vector<std::string> kAccount = {"P31=1", "P32=60", "P34=secret", "P36=100"};

// kamcmd is required along with kamailio because dump() runs it. `why` becomes the skip message.
bool usable_here(std::string &why)
{
    return usable({"kamailio", "kamcmd"}, why);
}

TEST(SipuaKamailio, RegistersWithDigestAndUnregisters)
{
    std::string why;
    if (!usable_here(why))
        GTEST_SKIP() << why;
    Net net("skr");
    ASSERT_TRUE(net.ok);
    TempDir root("skr");
    Registrar kam(net, root.str(), "192.0.2.10");
    Device dev(net, root.str(), kAccount);
    ASSERT_TRUE(dev.wait_for("SIP: account 0 reg success", seconds(30)))
        << dev.output().substr(0, 6000) << kam.log().substr(0, 3000);
    const std::string out = dev.output();
    // The later searches start at these offsets, so they check order as well as presence: "CC 797"
    // must follow the start of the registration, and the ActionURL line must follow the success.
    const size_t start = out.find("SIP: aid 0 Reg Start...");
    const size_t ok = out.find("SIP: account 0 reg success");
    ASSERT_NE(start, std::string::npos);
    EXPECT_LT(start, ok);
    EXPECT_NE(out.find("CC 797", start), std::string::npos);
    EXPECT_NE(out.find("ActionURL: type - 1, ActionUrl Task NOT ACTIVE !!!!", ok), std::string::npos);

    const std::vector<Reg> regs = kam.registers();
    // The first two entries must be the challenge pair: one REGISTER without credentials, then its
    // repeat with them.
    ASSERT_GE(regs.size(), 2u) << kam.log();
    const Reg &a = regs[0], &b = regs[1];
    EXPECT_EQ(a.at("cseq"), "1");
    EXPECT_EQ(a.at("expires"), "3600");
    EXPECT_EQ(a.at("contact"), "<sip:100@192.0.2.20:5060;transport=UDP>");
    EXPECT_EQ(a.at("ruri"), "sip:192.0.2.10:5060");
    EXPECT_EQ(a.at("supported"), "path");
    // "<null>" is what kamailio prints for a header the request does not have.
    EXPECT_EQ(a.at("auth"), "<null>");
    EXPECT_EQ(b.at("cseq"), "2");
    // The same Call-ID and From tag with CSeq raised from 1 to 2 make the second request a repeat
    // within one registration, not a new one.
    EXPECT_EQ(b.at("callid"), a.at("callid"));
    EXPECT_EQ(b.at("ftag"), a.at("ftag"));
    // regex_match covers the entire header, so the order of the parameters and their quoting are
    // checked too. nc is 00000001 because this is the first use of the nonce.
    EXPECT_TRUE(std::regex_match(b.at("auth"),
                                 std::regex("Digest username=\"100\", realm=\"[^\"]+\", nonce=\"[^\"]+\", "
                                            "uri=\"sip:192\\.0\\.2\\.10:5060\", response=\"[0-9a-f]{32}\", "
                                            "algorithm=MD5, cnonce=\"[^\"]+\", qop=auth, nc=00000001")))
        << b.at("auth");
    EXPECT_NE(kam.dump().find("sip:100@192.0.2.20:5060"), std::string::npos) << kam.dump();

    // Deactivation: the same registration with Expires 0.
    const size_t mark = dev.output().size();
    dev.command("set P271=0");
    EXPECT_TRUE(dev.wait_for("CC 798", seconds(5), mark));
    EXPECT_TRUE(dev.wait_for("ActionURL: type - 2,", seconds(5), mark));
    const Clock::time_point until = Clock::now() + seconds(5);
    std::vector<Reg> later;
    // Waits up to 5 s for at least one REGISTER beyond those already counted.
    while (Clock::now() < until && (later = kam.registers()).size() <= regs.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(later.size(), regs.size()) << dev.output().substr(mark) << kam.log();
    // This may still be the plain request, since kamailio challenges a removal like any other
    // REGISTER. The checks below therefore use only fields that do not depend on credentials.
    const Reg &u = later.back();
    EXPECT_EQ(u.at("expires"), "0") << dev.output().substr(mark);
    EXPECT_EQ(u.at("callid"), a.at("callid"));
    EXPECT_EQ(u.at("contact"), a.at("contact"));
    EXPECT_GT(std::stoi(u.at("cseq")), 2);
    // The contact goes away only when save() runs for the authenticated REGISTER, so the digest
    // exchange gets time to finish before the dump.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(kam.dump().find("sip:100@192.0.2.20:5060"), std::string::npos) << kam.dump();
}

// Lines of the device's output after `from` that match.
std::vector<std::string> lines_matching(const std::string &out, const std::string &pattern, size_t from = 0)
{
    std::vector<std::string> got;
    const std::regex re(pattern);
    std::istringstream in(out.substr(from));
    // Each line is searched separately, so "^" in a pattern anchors at the start of every line,
    // not just at the start of the output.
    for (std::string l; std::getline(in, l);)
        if (std::regex_search(l, re))
            got.push_back(l);
    return got;
}

TEST(SipuaKamailio, WrongPasswordBacksOff)
{
    std::string why;
    if (!usable_here(why))
        GTEST_SKIP() << why;
    Net net("skw");
    ASSERT_TRUE(net.ok);
    TempDir root("skw");
    // The registrar checks against "other" while the account sends "secret", so the digest is well
    // formed but never accepted.
    Registrar kam(net, root.str(), "192.0.2.10", 3600, "other");
    Device dev(net, root.str(), kAccount);
    ASSERT_TRUE(dev.wait_for("CC 798", seconds(30))) << dev.output().substr(0, 4000);
    // Read when the test sees the report, slightly after the device wrote it. The tolerance of 1.5
    // s on the 20 s below absorbs this and the polling step.
    const Clock::time_point failed = Clock::now();
    std::vector<Reg> regs = kam.registers();
    // Exactly two: after its credentials are refused the device must not try again at once.
    ASSERT_EQ(regs.size(), 2u) << kam.log();
    EXPECT_EQ(regs[0].at("auth"), "<null>");
    EXPECT_NE(regs[1].at("auth"), "<null>");
    // The first back-off: the same pair 20 s after the 798, no earlier.
    std::this_thread::sleep_for(seconds(18));
    EXPECT_EQ(kam.registers().size(), 2u) << "nothing before the back-off ends";
    const std::string out = dev.output();
    EXPECT_EQ(lines_matching(out, "^CC 798").size(), 1u);
    std::vector<Reg> later;
    // Ends as soon as the second pair is complete, so `after` measures the back-off. The limit of
    // 24 s lies beyond the accepted 21.5 s, so a late pair is still seen and reported as late.
    while (Clock::now() - failed < seconds(24) && (later = kam.registers()).size() < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double after = std::chrono::duration<double>(Clock::now() - failed).count();
    ASSERT_EQ(later.size(), 4u) << kam.log();
    EXPECT_NEAR(after, 20.0, 1.5);
    EXPECT_EQ(later[2].at("auth"), "<null>");
    EXPECT_NE(later[3].at("auth"), "<null>");
    // The pattern needs two reports, because the first one is already in the output and would
    // match alone.
    EXPECT_TRUE(dev.wait_for("CC 798[^\\n]*\\n[\\s\\S]*CC 798", seconds(3)));
}

TEST(SipuaKamailio, ShortPeriodRefreshedBeforeItEnds)
{
    std::string why;
    if (!usable_here(why))
        GTEST_SKIP() << why;
    Net net("skf");
    ASSERT_TRUE(net.ok);
    TempDir root("skf");
    // The account asks for 3600 s and the registrar grants at most 120, so the device has to
    // follow the granted period to refresh in time.
    Registrar kam(net, root.str(), "192.0.2.10", 120);
    Device dev(net, root.str(), kAccount);
    ASSERT_TRUE(dev.wait_for("SIP: account 0 reg success", seconds(30)));
    const Clock::time_point registered = Clock::now();
    EXPECT_TRUE(dev.wait_for("update expires\\(according to contact\\) to 120", seconds(2)));
    std::vector<Reg> regs = kam.registers();
    ASSERT_EQ(regs.size(), 2u);
    std::vector<Reg> later;
    // 95 s is just past the upper bound of 92 checked below, and well before the 120 s binding
    // would run out.
    while (Clock::now() - registered < seconds(95) && (later = kam.registers()).size() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GE(later.size(), 3u) << kam.log();
    // In the registrar's clock, from the REGISTER that was answered 200, not
    // from when this test saw the device's log line.
    const double after = std::stod(later[2].at("at")) - std::stod(regs[1].at("at"));
    // The window is centred on 90 s, which leaves 30 s of the 120 s binding. Entry 1 is the
    // REGISTER with credentials, the one that started the period.
    EXPECT_GT(after, 88.0);
    EXPECT_LT(after, 92.0);
    const Reg &r = later[2];
    EXPECT_EQ(r.at("callid"), regs[1].at("callid"));
    EXPECT_EQ(r.at("ftag"), regs[1].at("ftag"));
    EXPECT_EQ(r.at("cseq"), "3");
    // Only the new challenge's credentials: kamailio's nonce is fresh, so
    // the refresh goes out plain and is challenged again.
    EXPECT_EQ(r.at("auth"), "<null>");
}

// A primary that takes REGISTERs and never answers.
std::string black_hole()
{
    // The pause of 80 s outlasts the device's 64 s time-out, so sipp holds the port open and
    // silent for the whole wait. A closed port could be reported back to the device and end the
    // wait early.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"black hole\">\n"
           "<recv request=\"REGISTER\"/>\n<pause milliseconds=\"80000\"/>\n</scenario>\n";
}

TEST(SipuaKamailio, FailoverWhenThePrimaryNeverAnswers)
{
    std::string why;
    if (!usable({"kamailio", "kamcmd", "sipp"}, why))
        GTEST_SKIP() << why;
    Net net("sko", {"192.0.2.11"});
    ASSERT_TRUE(net.ok);
    TempDir root("sko");
    std::ofstream(root.str() + "/bh.xml") << black_hole();
    auto hole = std::make_unique<PeerProcess>(net,
                                              std::vector<std::string>{"sipp", "-sf", root.str() + "/bh.xml",
                                                                       "-i", "192.0.2.10", "-p", "5060", "-m",
                                                                       "1", "-nostdin", "-timeout", "100s"},
                                              root.str() + "/bh.out", root.str());
    Registrar failover(net, root.str(), "192.0.2.11");
    Device dev(net, root.str(), {"P31=1", "P32=2", "P34=secret", "P36=100", "P967=192.0.2.11", "P4567=1"});
    ASSERT_TRUE(dev.wait_for("SIP: aid 0 Reg Start", seconds(30)));
    // The stack's time-out of the unanswered REGISTER (64 s).
    ASSERT_TRUE(dev.wait_for("SipProc:[0-9]+===enter SIP_REGISTRATION_FAILURE ========", seconds(75)))
        << dev.output().substr(0, 4000);
    EXPECT_TRUE(dev.wait_for("SIP:[0-9]+==aid:0==Switch To FailOver Server 1===", seconds(2)));
    ASSERT_TRUE(dev.wait_for("SIP: account 0 reg success", seconds(5))) << failover.log();
    const Clock::time_point on_failover = Clock::now();
    std::vector<Reg> regs = failover.registers();
    ASSERT_GE(regs.size(), 1u);
    // The request URI has to name the new server; only sending the old request to another address
    // would not pass.
    EXPECT_EQ(regs[0].at("ruri"), "sip:192.0.2.11:5060");

    // The primary is back; the account prefers it: a REGISTER to it
    // between period - 79 and period - 32 s (period 120 s).
    hole.reset();
    Registrar primary(net, root.str(), "192.0.2.10");
    const size_t mark = dev.output().size();
    std::vector<Reg> back;
    // The limit of 95 s lies past the latest accepted moment, 120 - 32 + 1 = 89 s; the earliest
    // accepted one is 120 - 79 - 1 = 40 s.
    while (Clock::now() - on_failover < seconds(95) && (back = primary.registers()).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double after = std::chrono::duration<double>(Clock::now() - on_failover).count();
    ASSERT_FALSE(back.empty()) << dev.output().substr(mark, 4000);
    EXPECT_GE(after, 120 - 79 - 1.0);
    EXPECT_LE(after, 120 - 32 + 1.0);
    EXPECT_EQ(back[0].at("ruri"), "sip:192.0.2.10:5060");
    // The loop above stops at the first REGISTER, which may still await its challenge. This report
    // and the pause after it let the digest exchange finish before the contact is looked up.
    EXPECT_TRUE(dev.wait_for("CC 797", seconds(5), mark));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(primary.dump().find("sip:100@192.0.2.20:5060"), std::string::npos) << primary.log();
}

// sipp as the registrar: 423 with "Min-Expires: 7200", then the REGISTER
// asks for 7200; a 403 to that one fails at once, without credentials and
// without another REGISTER (sipp fails on any message it does not expect).
std::string refusing_registrar()
{
    // One template for both answers: the first %s is the status, the second an optional header
    // line. That line brings its own newline, so passing "" for the 403 leaves no blank line that
    // would end the headers early.
    const char *answer = "<send><![CDATA[\nSIP/2.0 %s\n[last_Via:]\n[last_From:]\n[last_To:];tag=r1\n"
                         "[last_Call-ID:]\n[last_CSeq:]\n%sContent-Length: 0\n\n]]></send>\n";
    char a423[512], a403[512];
    std::snprintf(a423, sizeof a423, answer, "423 Interval Too Brief", "Min-Expires: 7200\n");
    std::snprintf(a403, sizeof a403, answer, "403 Forbidden", "");
    // The check on "Expires: 7200" makes sipp fail the call if the second REGISTER still asks for
    // the old period. The 4 s pause keeps the call open after the 403, so a further REGISTER would
    // arrive as an unexpected message. The Reference element is there because sipp rejects a
    // variable that is assigned but never used.
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"refusing\">\n") +
           "<recv request=\"REGISTER\"/>\n" + a423 +
           "<recv request=\"REGISTER\"><action><ereg regexp=\"Expires: 7200\" search_in=\"msg\" "
           "check_it=\"true\" assign_to=\"e\"/></action></recv>\n" +
           a403 + "<pause milliseconds=\"4000\"/>\n<Reference variables=\"e\"/>\n</scenario>\n";
}

TEST(SipuaKamailio, IntervalTooBriefThenForbidden)
{
    std::string why;
    if (!usable({"sipp"}, why))
        GTEST_SKIP() << why;
    Net net("sk4");
    ASSERT_TRUE(net.ok);
    TempDir root("sk4");
    std::ofstream(root.str() + "/reg.xml") << refusing_registrar();
    // "-m 1" ends sipp after one call, and "-timeout_error" turns a scenario that hangs into a
    // failing exit status. The message trace is read at the end of the test.
    PeerProcess sipp(net,
                     {"sipp", "-sf", root.str() + "/reg.xml", "-i", "192.0.2.10", "-p", "5060", "-m", "1",
                      "-nostdin", "-timeout", "40s", "-timeout_error", "-trace_msg", "-message_file",
                      root.str() + "/reg.log"},
                     root.str() + "/reg.out", root.str());
    // The account first asks for 3600 s, which is below the 7200 s minimum, so the 423 fits the
    // request.
    Device dev(net, root.str(), kAccount);
    ASSERT_TRUE(dev.wait_for("SIP: update reg period to 7200", seconds(30)))
        << slurp(root.str() + "/reg.out").substr(0, 3000)
        << dev.output().substr(dev.output().find("Reg Start"), 3000);
    EXPECT_TRUE(dev.wait_for("CC 798", seconds(6)));
    // Status 0 means the whole scenario ran: both REGISTERs came, the second with the new period,
    // and nothing followed the 403.
    EXPECT_EQ(sipp.wait_for(seconds(10)), 0)
        << slurp(root.str() + "/reg.out") << slurp(root.str() + "/reg.log");
    EXPECT_EQ(slurp(root.str() + "/reg.log").find("Authorization:"), std::string::npos);
}

} // namespace
