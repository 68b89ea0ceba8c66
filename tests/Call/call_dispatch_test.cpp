// The process and its dispatcher, driven by scenario scripts through the
// kernel: the fake SIP process, line process and screen bridge, the media
// doubles and call control's log lines come back as one transcript.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>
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

// A test that drives the harness line by line sees every line as it is made,
// an answer per script line, and the run going on after an error.
TEST(CallScript, InteractiveRunAnswersEachLineAndGoesOn)
{
    std::istringstream in("profile phone4\nstart\nreal sip\nsend 256 aid=-1\nquit\nsend 290\n");
    std::vector<std::string> seen;
    const int errors =
        CallScriptRunInteractive(in, Root(), [&seen](const std::string &l) { seen.push_back(l); });
    EXPECT_EQ(errors, 1);
    std::vector<std::string> answers;
    for (const std::string &l : seen)
        if (l == "OK" || l.rfind("ERROR ", 0) == 0)
            answers.push_back(l);
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "OK", "OK", "ERROR real before start: real sip,media (or one of them)", "OK"}));
    // The off-hook's lines come before its answer; nothing after "quit".
    const auto dial = std::find_if(seen.begin(), seen.end(),
                                   [](const std::string &l) { return l.rfind("FXSCallPro 258", 0) == 0; });
    ASSERT_NE(dial, seen.end());
    EXPECT_EQ(seen.back(), "OK");
    EXPECT_LT(dial - seen.begin(), static_cast<long>(seen.size()) - 1);
    EXPECT_EQ(CallScriptRun("real sip,dsp\n", Root()).back(), "ERROR real: sip or media, not dsp");
    // The real processes come with the program's wiring, which only the tool links.
    EXPECT_EQ(CallScriptRun("real sip\nstart\n", Root()).back(),
              "ERROR real: this program plays every process (the callscript tool runs them)");
}

} // namespace
