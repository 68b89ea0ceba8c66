// Builds small ustar archives for the tests, including ones tar would refuse
// to write ("../x", links, wrong sums).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Turns a list of members into the bytes of a ustar archive, held in one string. Each member gives
// a 512-byte header, built in a zeroed block, and then its data padded with zeros to a full block.
// Two zero blocks close the archive unless the caller leaves them off. Names and type bytes are
// not checked.
struct TarMember {
    TarMember(std::string n, char t, std::string d, std::string p = "")
        : name(std::move(n)), type(t), data(std::move(d)), prefix(std::move(p))
    {
    }
    std::string name;
    char type;
    std::string data;
    std::string prefix;
};

inline std::string tar_make(const std::vector<TarMember> &members, bool end = true)
{
    std::string out;
    for (const TarMember &m : members) {
        char h[512] = {};
        std::snprintf(h, 100, "%s", m.name.c_str());
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(m.data.size()));
        std::snprintf(h + 136, 12, "%011o", 0);
        h[156] = m.type;
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::snprintf(h + 345, 155, "%s", m.prefix.c_str());
        // The sum counts its own field as eight spaces, so they go in before the loop and the
        // digits after it.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, sizeof h);
        out += m.data;
        // The outer remainder keeps empty or block-sized data from gaining 512 zeros; 513 bytes
        // get 511.
        out.append((512 - m.data.size() % 512) % 512, '\0');
    }
    if (end)
        out.append(1024, '\0');
    return out;
}
