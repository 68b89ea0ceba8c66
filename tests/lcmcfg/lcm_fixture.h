// The bridge with a fresh ring and tables in a fresh device root, the log
// captured, and the ring read as the kit's event thread reads it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "Cfg/CfgStore.h"
#include "lcmcfg/lcm_bridge.h"
#include "phone/lcm_tables.h"
#include "support/unit_fixture.h"

// One GUI message as taken from the ring: its number and a copy of its data.
struct Taken {
    int event;
    bool has_data;
    std::vector<unsigned char> data; // the first `peek` bytes (at most its length)
};

class BridgeTest : public UnitFixture
{
  protected:
    BridgeTest() : UnitFixture("zvl", {"tmp"}) {}
    void Reset() override
    {
        LcmResetForTest();
        CfgStoreResetForTest();
        BoardRebootResetForTest();
    }
    void TearDown() override
    {
        log_.reset();
        Drain();
        UnitFixture::TearDown();
    }
    // Takes everything queued; each copy is read up to peek bytes and freed.
    static std::vector<Taken> Drain(std::size_t peek = 0)
    {
        std::vector<Taken> out;
        int event;
        void *data;
        for (int guard = 0; guard < 1000; ++guard) {
            const std::size_t len = static_cast<std::size_t>(getmsgptr.load()->msg.len);
            if (getdmlcdmsg(&event, &data) == 0) {
                if (getmsgptr.load() == setmsgptr.load() && getmsgptr.load()->usedflag.load() == 0)
                    break;
                continue;
            }
            Taken t{event, data != nullptr, {}};
            if (data != nullptr) {
                auto *p = static_cast<unsigned char *>(data);
                t.data.assign(p, p + (peek < len ? peek : len));
                std::free(data);
            }
            out.push_back(std::move(t));
        }
        return out;
    }
};
