// The program's web server thread on loopback, in a temporary device root
// with the factory configuration, asked with curl and raw sockets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/temp_dev_root.h"

class WebServerTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the thread body and waits for its loop.
    void Start();
    void Stop();
    // The server's thread reads what it keeps (the configuration, the return
    // page, the upload record) bare: the test reads or changes it stopped.
    template <typename F> void WhileStopped(F &&f)
    {
        Stop();
        f();
        Start();
    }
    // A certificate and key made with openssl where the set-up reads them.
    void MakeCertificate();
    // curl -s -i with the given arguments (a URL path is given as "@/path").
    std::string Curl(const std::string &args);
    std::string Url(const std::string &path) const;
    void WriteFile(const std::string &devPath, const std::string &data, int mode = 0644);
    std::string Host(const std::string &devPath) const { return root_.file(devPath).string(); }

    TempDevRoot root_{"ws", {"/etc_ro/web/cgi-bin", "/tmp"}};
    int port_ = 0;
    int sslPort_ = 0;
    std::thread thread_;
};

// The status line of an answer.
std::string StatusLine(const std::string &answer);
