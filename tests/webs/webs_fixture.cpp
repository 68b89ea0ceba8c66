/*
 * Runs the web server on its own thread against a factory configuration and asks it through curl.
 * SetUp resets the state shared with that thread and picks free ports, so it has to come before
 * Start. Start launches the thread and waits for its working flag; Stop raises the finished flag
 * and joins. TearDown stops the thread before it clears the image buffer and the services the
 * thread may use.
 */
#include "webs_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/oss/vos/vos_task.h"
#include "platform/webkit/test_server.h"
#include "support/loopback.h"
#include "webs/um.h"
#include "webs/um_cfg.h"
#include "webs/webs_core.h"
#include "webs/webs_upload.h"

std::string StatusLine(const std::string &answer)
{
    std::string line = answer.substr(0, answer.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void WebServerTest::SetUp()
{
    SetDefaultCfg(&CfgBuffer);
    gCfgSetterServices = {};
    sslPort_ = FreeLoopbackPort(SOCK_STREAM);
    CfgBuffer.HTTPSPort = static_cast<uint16_t>(sslPort_);
    websHttpPort = FreeLoopbackPort(SOCK_STREAM);
    websSecurityResetForTest();
    tickSet(100);
    FreeImgBuf();
    InitUpdateData();
    WriteFile("/etc_ro/web/index.htm", "index page\n");
}

void WebServerTest::TearDown()
{
    Stop();
    FreeImgBuf();
    gCfgSetterServices = {};
}

void WebServerTest::Start()
{
    finished = 0;
    // The store's password changes reach the web user store, as the start
    // wiring has it.
    gCfgSetterServices.umGetUserPassword = umCfgGetUserPassword;
    gCfgSetterServices.umSetUserPassword = umCfgSetUserPassword;
    thread_ = std::thread([] { GoaheadStart(); });
    // Ten seconds at most, so a server that fails to start fails the test instead of hanging it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (WebsWorking.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(WebsWorking.load(), 1);
    // Read back from the running server, so Url names the port in use.
    port_ = websGetPort();
}

void WebServerTest::Stop()
{
    // Nothing to do when the thread was not started or is already joined, so TearDown can follow a
    // test's own Stop.
    if (!thread_.joinable())
        return;
    finished = 1;
    thread_.join();
    finished = 0;
}

void WebServerTest::MakeCertificate()
{
    std::string out;
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                      Host("/etc_ro/privkeySrv.pem") + "' -out '" + Host("/etc_ro/certSrv.pem") + "'";
    ASSERT_EQ(runCommand(cmd, &out), 0) << out;
}

std::string WebServerTest::Url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string WebServerTest::Curl(const std::string &args)
{
    std::string out;
    // The empty Expect header stops curl from waiting for a "100 Continue" before a larger body.
    runCommand("curl -s -i -g --max-time 20 -H 'Expect:' " + args + " 2>/dev/null", &out);
    return out;
}

void WebServerTest::WriteFile(const std::string &devPath, const std::string &data, int mode)
{
    std::string path = Host(devPath);
    // The temporary stream closes at the end of this statement, so the data is on file before the
    // mode is set.
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), static_cast<mode_t>(mode));
}
