// Call-control routines called straight from a test: a fresh store, the
// media doubles, and every send and log line recorded.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "CallScriptInternal.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "host/paths.h"
#include "support/log_capture.h"

struct SentMsg {
    uint16_t event;
    std::vector<uint8_t> data;
    PID to;
    template <class T> T As() const
    {
        T t{};
        std::memcpy(&t, data.data(), data.size() < sizeof t ? data.size() : sizeof t);
        return t;
    }
};

inline std::vector<SentMsg> gSent;

class CallFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root_ = "/tmp/callfix-" + std::to_string(getpid());
        std::filesystem::create_directories(root_);
        host::set_root(root_);
        // The store's globals as at start (the channel-to-profile map and the
        // account view an earlier test set), then the defaults.
        CfgStoreResetForTest();
        SetDefaultCfg(&CfgBuffer);
        SaveCfg2Flash(0);
        gCallMediaDouble = CallScriptMediaDoubles();
        gCallPeers = CallScriptPeerDoubles();
        gSent.clear();
        log_.emplace(); // worker threads (the URL key's) log too
        gCallCtlHooks.SendTap = [](uint16_t ev, const void *d, uint16_t len, PID to) {
            const auto *p = static_cast<const uint8_t *>(d);
            gSent.push_back({ev, std::vector<uint8_t>(p, p + len), to});
        };
        SIPProPID = {0, 4};
        FXSCallPID = {0, 6};
        LcmPid = {0, 8};
        std::memset(static_cast<void *>(CallCtlData), 0, sizeof CallCtlData);
        PhoneEnterMenuCfg = 0; // a menu an earlier test entered would take every key
        for (uint16_t chn = 0; chn < 4; ++chn)
            for (uint16_t line = 0; line < CALL_MAX_LINE; ++line)
                CallCtlData[chn].TermId[line] = CallMedia::MSTermIdGet(chn, line);
    }
    void TearDown() override
    {
        gCallCtlHooks.SendTap = nullptr;
        log_.reset();
        gCallMediaDouble = CallMediaStandIns();
        gCallPeers = CallPeerStandIns();
        BuildProfileResetForTest();
        host::set_root("");
        std::filesystem::remove_all(root_);
    }
    static bool Logged(const std::string &part) { return LogCapture::InOneLine(part); }
    static void Profile(uint16_t type, int phone, uint16_t chns, uint16_t lines, uint16_t aids, int fxs)
    {
        BuildProfileSetForTest({type, 0, phone, phone, chns, lines, aids, {fxs, fxs, fxs, fxs}});
    }
    std::string root_;
    std::optional<LogCapture> log_;
};
