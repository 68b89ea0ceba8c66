// A kit server on loopback serving a temporary folder through the handler
// table, its loop in a thread of its own.
#pragma once

#include "plain_core.h"
#include "support/temp_dev_root.h"

#include <atomic>
#include <string>
#include <thread>

struct tlsKeys_t;

class KitTestServer
{
  public:
    KitTestServer();
    ~KitTestServer();

    // Handlers and forms must be defined before start().
    void start();
    void stop();
    // Opens an HTTPS listener with a certificate made by openssl; returns its port.
    int openTls();

    // Host folder that is the device root.
    std::string dir() const { return root_.str(); }
    std::string www() const { return dir() + "/www"; }
    std::string url(const std::string &path) const;
    int port() const { return port_; }
    std::string certFile() const { return dir() + "/etc_ro/certSrv.pem"; }
    void writeFile(const std::string &rel, const std::string &data, int mode = 0644);

  private:
    TempDevRoot root_{"wk", {"/www/cgi-bin", "/tmp", "/etc_ro"}};
    int port_ = 0;
    std::atomic<bool> run_{false};
    std::thread thread_;
};

// Runs a shell command; returns its exit status and fills out with stdout
// and stderr.
int runCommand(const std::string &cmd, std::string *out);
std::string readFile(const std::string &path);
// Sends raw bytes (then ends the sending side when halfClose) and reads
// until the peer closes or timeoutMs passes.
std::string rawExchange(int port, const std::string &req, int timeoutMs, bool *closed = nullptr,
                        bool halfClose = false);
int openFdCount();
