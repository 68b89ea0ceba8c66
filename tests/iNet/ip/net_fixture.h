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
#include <string>

#include "BSP/board.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_network.h"
#include "host/board_dev.h"
#include "host/netif.h"
#include "host/paths.h"
#include "host/shell.h"
#include "iNet/client/client.h"
#include "iNet/ip/net_ip.h"
#include "support/unit_fixture.h"

class NetTest : public UnitFixture
{
  protected:
    NetTest()
        : UnitFixture("znt", {"/tmp", "/zvcfg", "/dev", "/proc/net", "/etc", "/var/run", "/zvfs", "/host"})
    {
    }
    void Reset() override
    {
        client_reset();
        CfgStoreResetForTest();
        NetIpResetForTest();
        NetFilesResetForTest();
        host::netif_clear();
        host::board_reset();
        host::shell_commands_clear();
    }
    void SetUp() override
    {
        UnitFixture::SetUp();
        gCfgNetworkHooks.getIfIp = getIfIp;
        gCfgNetworkHooks.getIfNetmask = getIfNetmask;
        gCfgNetworkHooks.getWanIfNamePPP = getWanIfNamePPP;
        gCfgNetworkHooks.GetNetIfEthaddr = GetNetIfEthaddr;
        client_set_mac_hook(GetNetIfEthaddr);
        CfgBuffer.LanDeviceMode = 0;
        CfgBuffer.VOIP_L2_8021Q_VLANTag = 0;
        CfgBuffer.DHCPSupportFlag = 0;
    }
    void TearDown() override
    {
        log_.reset();
        client_reset();
        if (peer_ >= 0)
            ::close(peer_);
        if (listen_ >= 0)
            ::close(listen_);
        UnitFixture::TearDown();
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

    int listen_ = -1;
    int peer_ = -1;
};
