// Shared fixture of the stack's tests: every test must give back every pool
// block it took, and the traces it caused can be read.
#pragma once

#include "SipStack/vsip_message.h"

#include <gtest/gtest.h>

#include <string>

class SipTest : public ::testing::Test
{
  protected:
    static inline std::string traces;
    long blocks_at_start = 0;

    static void collect(int, const char *text) { traces += text; }

    void SetUp() override
    {
        traces.clear();
        gVsipPortHooks.trace_sink = collect;
        vsip_port_fail_after(-1);
        parser_init();
        blocks_at_start = vsip_port_live_blocks();
    }
    void TearDown() override
    {
        vsip_port_fail_after(-1);
        gVsipPortHooks.trace_sink = nullptr;
        EXPECT_EQ(vsip_port_live_blocks(), blocks_at_start) << "pool blocks leaked";
    }

    static vsip_message_t *new_message()
    {
        auto *m = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
        vsip_message_init(m);
        return m;
    }
    // Parses text into a new message; none when the parse fails.
    static vsip_message_t *parse(const std::string &text)
    {
        vsip_message_t *m = new_message();
        if (vsip_message_parse(m, text.data(), text.size()) != 0) {
            vsip_message_free(m);
            return nullptr;
        }
        return m;
    }
    static std::string print(vsip_message_t *m)
    {
        char *t = nullptr;
        size_t n = 0;
        if (vsip_message_to_str(m, &t, &n) != 0)
            return "<print failed>";
        std::string s(t, n);
        vsip_free(t);
        return s;
    }
};
