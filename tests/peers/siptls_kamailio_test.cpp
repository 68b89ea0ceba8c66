// tools/sipua registering over TCP with kamailio in the peer namespace: the
// link's connect, the REGISTER's Via and Contact on it, the digest answer to
// the 401 and the 200 on the same connection.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;
using std::chrono::seconds;

std::string config()
{
    return "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
           "listen=tcp:192.0.2.10:5060\n"
           "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "request_route {\n"
           "  if (method == \"REGISTER\") {\n"
           "    xlog(\"L_ERR\", \"REG proto=$proto|via=$hdr(Via)|contact=$hdr(Contact)|src=$si:$sp|"
           "auth=$hdr(Authorization)\\n\");\n"
           "    if (!pv_www_authenticate(\"$td\", \"secret\", \"0\")) {\n"
           "      www_challenge(\"$td\", \"1\");\n"
           "      exit;\n"
           "    }\n"
           "    if (!save(\"location\")) sl_reply_error();\n"
           "    exit;\n"
           "  }\n"
           "  sl_send_reply(\"404\", \"Not here\");\n"
           "}\n";
}

TEST(SiptlsKamailio, RegistersOverTcp)
{
    std::string why;
    if (!usable({"kamailio"}, why))
        GTEST_SKIP() << why;
    Net net("stk");
    ASSERT_TRUE(net.ok);
    TempDir root("stk");
    const std::string run = root.str() + "/kam";
    std::filesystem::create_directories(run);
    std::ofstream(run + "/kamailio.cfg") << config();
    PeerProcess kam(net,
                    {"kamailio", "-f", run + "/kamailio.cfg", "-DD", "-E", "-Y", run, "-P", run + "/pid"},
                    run + "/log", run);
    Device dev(net, root.str(), {"P31=1", "P32=60", "P34=secret", "P36=100", "P130=1"});
    ASSERT_TRUE(dev.wait_for("SIP: account 0 reg success", seconds(40)))
        << dev.output().substr(0, 6000) << slurp(run + "/log").substr(0, 3000);
    const std::string out = dev.output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("connect to sip tcp server success!!! LocalIP 192\\.0\\.2\\.20, "
                                             "LocalPort ([0-9]+)")))
        << out.substr(0, 4000);
    const std::string port = m[1].str();
    EXPECT_NE(out.find("CC 797"), std::string::npos);
    const std::string log = slurp(run + "/log");
    // Both REGISTERs (the one challenged and the one with digest) came over
    // the link's one connection.
    const std::regex reg("REG proto=tcp\\|via=SIP/2\\.0/TCP 192\\.0\\.2\\.20:" + port +
                         "[^|]*\\|contact=<sip:100@192\\.0\\.2\\.20:" + port +
                         ";transport=TCP>[^|]*\\|src=192\\.0\\.2\\.20:" + port + "\\|auth=([^\\n]*)");
    std::vector<std::string> auths;
    for (std::sregex_iterator i(log.begin(), log.end(), reg), e; i != e; ++i)
        auths.push_back((*i)[1].str());
    ASSERT_GE(auths.size(), 2u) << log.substr(0, 4000);
    EXPECT_EQ("<null>", auths[0]);
    EXPECT_EQ(0u, auths[1].find("Digest username=\"100\""));
}

} // namespace
