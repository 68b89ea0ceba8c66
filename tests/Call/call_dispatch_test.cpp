// The process and its dispatcher, driven by scenario scripts through the
// kernel: the fake SIP process, line process and screen bridge, the media
// doubles and call control's log lines come back as one transcript.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace
{

#include "call_dispatch_cases.inc"

class CallDispatch : public Scenario
{
};
TEST_P(CallDispatch, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallDispatch, ::testing::ValuesIn(kCases), CaseName);

TEST(CallScript, ScriptErrorsAreReported)
{
    const auto lines = CallScriptRun("send 768\n", Root());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR send before start");
    EXPECT_EQ(CallScriptRun("start\nsend 768 NoSuchField=1\n", Root()).back(),
              "ERROR unknown field NoSuchField=1 for 768");
}

} // namespace
