// A fresh device root, the store's record at its defaults, the network
// supervision as at start, the program's log captured and a listening
// stand-in daemon that keeps every line it is sent.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "BSP/board.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_network.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"
#include "host/netif.h"
#include "host/paths.h"
#include "host/shell.h"
#include "iNet/client/client.h"
#include "iNet/ip/net_ip.h"
#include "support/temp_dev_root.h"

namespace net_test
{

inline std::mutex g_lock;
inline std::string g_out;
inline void capture(const char *text)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_out += text;
}

} // namespace net_test

class NetTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root_ = std::make_unique<TempDevRoot>(
            "znt", std::initializer_list<const char *>{"/tmp", "/zvcfg", "/dev", "/proc/net", "/etc",
                                                       "/var/run", "/zvfs", "/host"});
        CfgStoreResetForTest();
        NetIpResetForTest();
        NetFilesResetForTest();
        host::netif_clear();
        host::board_reset();
        host::shell_commands_clear();
        client_reset();
        gCfgNetworkHooks.getIfIp = getIfIp;
        gCfgNetworkHooks.getIfNetmask = getIfNetmask;
        gCfgNetworkHooks.getWanIfNamePPP = getWanIfNamePPP;
        gCfgNetworkHooks.GetNetIfEthaddr = GetNetIfEthaddr;
        client_set_mac_hook(GetNetIfEthaddr);
        zv_set_lcd_log_hook(net_test::capture);
        clear_out();
        CfgBuffer.LanDeviceMode = 0;
        CfgBuffer.VOIP_L2_8021Q_VLANTag = 0;
        CfgBuffer.DHCPSupportFlag = 0;
    }
    void TearDown() override
    {
        zv_set_lcd_log_hook(nullptr);
        client_reset();
        if (peer_ >= 0)
            ::close(peer_);
        if (listen_ >= 0)
            ::close(listen_);
        host::netif_clear();
        host::board_reset();
        CfgStoreResetForTest();
        NetIpResetForTest();
        root_.reset();
    }

    std::filesystem::path file(const char *device_path) const { return root_->file(device_path); }
    void write(const char *device_path, const std::string &text) const
    {
        std::ofstream(file(device_path), std::ios::binary) << text;
    }
    std::string read(const char *device_path) const
    {
        std::ifstream in(file(device_path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string out()
    {
        std::lock_guard<std::mutex> g(net_test::g_lock);
        return net_test::g_out;
    }
    void clear_out()
    {
        std::lock_guard<std::mutex> g(net_test::g_lock);
        net_test::g_out.clear();
    }

    // The stand-in daemon: listen, connect the channel, drop the greeting.
    void daemon()
    {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", file("/tmp/deamon").c_str());
        ASSERT_EQ(::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listen_, 1), 0);
        ASSERT_EQ(client_main(), 0);
        peer_ = ::accept(listen_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
        sent(200);
    }
    // Everything sent to the daemon since the last call.
    std::string sent(int wait_ms = 100)
    {
        timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string all;
        char buf[1024];
        ssize_t n;
        while ((n = ::recv(peer_, buf, sizeof buf, all.empty() ? 0 : MSG_DONTWAIT)) > 0)
            all.append(buf, static_cast<size_t>(n));
        return all;
    }
    // One 3 s step of the supervision.
    static void check_step()
    {
        for (int i = 0; i < 300; ++i)
            NetIpDaemon();
    }
    void mac(const char *text)
    {
        write("/host/mac", text);
        InitLocalMac();
    }

    std::unique_ptr<TempDevRoot> root_;
    int listen_ = -1;
    int peer_ = -1;
};
