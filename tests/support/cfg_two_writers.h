// Two writers at once on the configuration store: each sets one key to its
// own value and saves, over and over; after each save the stored file is
// read under the store's guard. Counts the files whose value of that key is
// neither writer's nor the one before (a value nobody set).
#pragma once

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "Cfg/CfgStore.h"
#include "host/paths.h"

// Sets the key to the value and saves, as one caller does.
using CfgWriter = std::function<void(const std::string &value)>;

inline std::string CfgStoredValue(int key)
{
    std::ifstream in(host::path("/tmp/cfg.bin"), std::ios::binary);
    std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string tag = "&P" + std::to_string(key) + "=";
    size_t at = f.find(tag);
    if (at == std::string::npos)
        return "<absent>";
    size_t v = at + tag.size();
    return f.substr(v, f.find('&', v) - v);
}

inline int CfgTwoWriterStrays(const CfgWriter &a, const CfgWriter &b, int key, int rounds)
{
    const std::string before = CfgStoredValue(key), va(31, 'A'), vb(31, 'B');
    std::atomic<int> strays{0};
    auto run = [&](const CfgWriter &w, const std::string &v) {
        for (int i = 0; i < rounds; ++i) {
            w(v);
            CfgStoreGuard store;
            std::string got = CfgStoredValue(key);
            if (got != va && got != vb && got != before)
                ++strays;
        }
    };
    std::thread ta(run, std::cref(a), std::cref(va)), tb(run, std::cref(b), std::cref(vb));
    ta.join();
    tb.join();
    return strays.load();
}
