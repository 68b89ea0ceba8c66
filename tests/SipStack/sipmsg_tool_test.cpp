// The sipmsg tool from the outside: a message in, the printed message out
// (exit 0), or the failure and the stack's trace on standard error (exit 1).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// A status of -1 means the tool could not be started or did not exit by itself; out mixes standard
// output and standard error.
struct result {
    int status;
    std::string out;
};

std::string tool()
{
    // Test programs live in <build>/tests, the tool in <build>/tools.
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    // Going up twice drops the program name and then "tests", which leaves the build directory.
    return (self.parent_path().parent_path() / "tools" / "sipmsg").string();
}

result run(const std::string &args, const std::string &input)
{
    // The process id keeps test programs running side by side from sharing an input file.
    std::string in = std::filesystem::temp_directory_path() / ("sipmsg_in_" + std::to_string(getpid()));
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // tool opens it.
    std::ofstream(in, std::ios::binary) << input;
    std::string cmd = tool() + " " + args + " " + in + " 2>&1";
    result r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    size_t n;
    // Reads to the end before pclose, so the tool is never stuck on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::filesystem::remove(in);
    return r;
}

TEST(SipmsgTool, PrintsParsedMessagesAndReportsFailures)
{
    if (!std::filesystem::exists(tool()))
        GTEST_SKIP() << "sipmsg not built";
    // Bare LF goes in; CRLF and an added Content-Length come out.
    result ok = run("", "OPTIONS sip:h SIP/2.0\nCall-ID: t@h\nCSeq: 1 OPTIONS\n\n");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out,
              "OPTIONS sip:h SIP/2.0\r\nCall-ID: t@h\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");

    result bad = run("", "OPTIONS sip:h SIP/2.0\nCall-ID: a\nCall-ID: b\n\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("parse failed"), std::string::npos);
    EXPECT_NE(bad.out.find("error in msg_headers_parse()"), std::string::npos);

    result sdp = run("--sdp", "v=0\no=a 1 1 IN IP4 h\ns=x\nt=0 0\n");
    EXPECT_EQ(sdp.status, 0);
    EXPECT_EQ(sdp.out, "v=0\r\no=a 1 1 IN IP4 h\r\ns=x\r\nt=0 0\r\n");
    // Neither v= nor t= is present, so the parse is refused.
    EXPECT_EQ(run("--sdp", "o=a\n").status, 1);
}

} // namespace
