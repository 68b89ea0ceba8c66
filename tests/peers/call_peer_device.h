// The device of the call peer tests: callscript_peer's Device on a profile,
// account 0 (user 100) on 127.0.0.1 without registering (calls are allowed
// without it), its server at server_port, started; and one script line.
// Its start is checked by the test: started() and the SIP socket's line.
#pragma once

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "callscript_peer.h"
#include "support/loopback.h"

namespace call_peer
{

using callscript_peer::Device;
using std::chrono::seconds;

inline bool play(Device &d, const std::string &line)
{
    return d.step(line, seconds(10));
}

// keys: more "P<n>=<v> ..." or double settings, each set before start.
inline std::unique_ptr<Device> start_device(const std::string &dir, const std::string &profile,
                                            uint16_t sip_port, uint16_t server_port,
                                            const std::vector<std::string> &keys = {})
{
    std::string head = "profile " + profile +
                       "\nreal sip,media\n"
                       "set P8=1 P9=127 P10=0 P11=0 P12=1 P13=255 P14=0 P15=0 P16=0\n"
                       "set P271=1 P31=0 P109=1 P35=100 P47=127.0.0.1:" +
                       std::to_string(server_port) + " P40=" + std::to_string(sip_port) +
                       " P39=" + std::to_string(FreeLoopbackPort() & ~1u) + "\n";
    for (const std::string &k : keys)
        head += "set " + k + "\n";
    head += "start\n";
    return std::make_unique<Device>(dir, head);
}

// The lines of text that hold every part.
inline std::vector<std::string> grep(const std::string &text, std::initializer_list<const char *> parts)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        bool all = true;
        for (const char *p : parts)
            all = all && l.find(p) != std::string::npos;
        if (all)
            out.push_back(l);
    }
    return out;
}

} // namespace call_peer
