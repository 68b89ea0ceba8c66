// The link's tests: the real UDP service and kernel, a test socket playing
// the far end, recording "LCMEntry" and "FXSCallPro", the manual tick.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/board_dev.h"
#include "host/net_map.h"
#include "host/netif.h"
#include "host/shell.h"
#include "iNet/ip/net_ip.h"

inline constexpr uint32_t kModuleAddr = 0xAC140304u; // 172.20.3.4
inline constexpr uint32_t kPhoneAddr = 0xAC140001u;  // 172.20.0.1
inline constexpr uint32_t kStranger = 0xAC140009u;   // 172.20.0.9

// One UDP socket of the test on a link address (mapped as the program's).
class LinkSock
{
  public:
    LinkSock(uint32_t addr, uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        host::net_prepare_socket(fd_);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bound_ = host::net_bind(fd_, addr, port) == 0;
    }
    ~LinkSock() { close(fd_); }
    bool bound() const { return bound_; }
    // Sends the bytes as they stand (the NUL included by the caller).
    void Send(const std::string &bytes, uint32_t to, uint16_t port = EXP_LINK_PORT)
    {
        host::net_sendto(fd_, bytes.data(), bytes.size(), 0, to, port);
    }
    // The next datagram within ms, or "" (with from filled when given).
    std::string Recv(int ms = 2000, uint32_t *from = nullptr, uint16_t *fromPort = nullptr)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        char buf[20000];
        ssize_t n = host::net_recvfrom(fd_, buf, sizeof buf, 0, from, fromPort);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // Every datagram already waiting.
    std::vector<std::string> Drain(int ms = 50)
    {
        std::vector<std::string> all;
        for (std::string s = Recv(ms); !s.empty(); s = Recv(ms))
            all.push_back(s);
        return all;
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

inline std::string Z(const std::string &s)
{
    return s + std::string(1, '\0');
}

// Waits for a condition that another thread makes true.
template <typename Pred> bool Eventually(Pred pred, int ms = 2000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LinkTest : public ::testing::Test
{
  protected:
    static void SetMac(uint8_t x, uint8_t y)
    {
        const uint8_t mac[6] = {0, 0x0b, 0x0c, 0x0d, x, y};
        host::netif_set("eth0", nullptr, nullptr, mac);
    }
    void StartLink(uint8_t macX, uint8_t macY)
    {
        macX_ = macX;
        macY_ = macY;
        OSS_TestReset();
        WyxUdpResetForTest();
        ExpLinkResetForTest();
        host::netif_clear();
        SetMac(macX, macY);
        host::shell_commands_clear();
        // The service's view of the addresses and the link's ends, as the
        // program wires them; the downlink switch recorded.
        gWyxUdpHooks = WyxUdpHooks{
            .ExpMRecvPhone = ExpMRecvPhone,
            .PhoneRecvExpM = PhoneRecvExpM,
            .ExpAckCheck = ExpAckCheck,
            .ExpSocketErrorCheck = ExpSocketErrorCheck,
            .InitExpTransUdp = InitExpTransUdp,
            .SetExpansionDownLink = [](int on) { Record("downlink", on); },
            .ExpRebootPending = ExpRebootPending,
            .ExpDownlinkClosed = ExpDownlinkClosed,
            .ExpTakeCloseDownlinkDelay = ExpTakeCloseDownlinkDelay,
            .ExpAnnounceSent = ExpAnnounceSent,
            .CfgGetWanIP = [] { return static_cast<uint32_t>(CfgGetWanIP()); },
            .GetIpAddrOfEth03682ForExp = [] { return static_cast<uint32_t>(GetIpAddrOfEth03682ForExp()); },
        };
        gOssProcHooks.ExpMPro = ExpMPro;
        gOssHooks.NEED_REBOOT = [](int kind) { Record("reboot", kind); };
        host::board_reset();
        {
            std::lock_guard<std::mutex> g(s_mu);
            s_events.clear();
        }
        OSS_TestPlay("LCMEntry");
        OSS_TestPlay("FXSCallPro");
        BeforeThreads();
        if (fill_)
            fill_();
        ASSERT_EQ(0u, OSS_TestStart());
        ASSERT_TRUE(OSS_TestWaitIdle());
        ASSERT_EQ(0, WyxUdpInit());
        ASSERT_EQ(0, InitExpTransUdp());
    }
    // The hooks and records the link's threads read, set after the resets
    // and before the threads start: they see them without a race.
    virtual void BeforeThreads() {}
    // Stops the link's threads (the receive thread first, then the
    // processes); hooks and records may change until the next start.
    static void StopLink()
    {
        WyxUdpResetForTest();
        OSS_TestReset();
    }
    // Starts the link afresh on the same address with fill run before its
    // threads: how a test changes what they read.
    void Restart(std::function<void()> fill)
    {
        StopLink();
        fill_ = std::move(fill);
        StartLink(macX_, macY_);
        fill_ = nullptr;
    }
    void TearDown() override
    {
        StopLink();
        ExpLinkResetForTest();
        host::netif_clear();
        gOssHooks.NEED_REBOOT = nullptr;
        gOssProcHooks = OssProcHooks{};
        BuildProfileResetForTest();
    }

    // Messages a recording row got, as (event, data).
    static std::vector<OssTestMsg> To(const char *name, WORD16 event)
    {
        PID pid{};
        GET_PID(name, &pid);
        std::vector<OssTestMsg> out;
        for (const OssTestMsg &m : OSS_TestTranscript(pid.pno))
            if (m.event == event)
                out.push_back(m);
        return out;
    }
    static uint16_t U16(const OssTestMsg &m, int i = 0)
    {
        uint16_t v = 0;
        if (m.data.size() >= static_cast<size_t>(2 * i + 2))
            std::memcpy(&v, m.data.data() + 2 * i, 2);
        return v;
    }
    static int32_t I32(const OssTestMsg &m)
    {
        int32_t v = 0;
        if (m.data.size() >= 4)
            std::memcpy(&v, m.data.data(), 4);
        return v;
    }

    // Board calls, as "what=value@tick".
    static void Record(const char *what, int v)
    {
        std::lock_guard<std::mutex> g(s_mu);
        s_events.push_back(std::string(what) + "=" + std::to_string(v) + "@" +
                           std::to_string(OSS_TestTicks()));
    }
    static std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> g(s_mu);
        return s_events;
    }
    static inline std::mutex s_mu;
    static inline std::vector<std::string> s_events;

  private:
    uint8_t macX_ = 0, macY_ = 0;
    std::function<void()> fill_;
};
