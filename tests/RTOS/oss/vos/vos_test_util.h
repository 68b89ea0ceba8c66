// Shared helpers of the thread-layer tests: the manual tick and waiting for
// a condition with a bound.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RTOS/oss/vos/vos.h"
#include "host/tick_source.h"

namespace vostest
{

// Every test of this program runs on the manual tick unless it switches.
inline void use_manual_tick()
{
    host::tick_set_mode(host::TickMode::Manual);
    VOS_ConnectClk(nullptr);
}

template <class Pred> bool eventually(Pred pred, int ms = 2000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

inline long long ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

} // namespace vostest
