// A second call beside a held one on an adapter: the held call, swap,
// the three-way conference, blind and attended transfer, call waiting with
// its tone cadence.
#include "scenario.h"

namespace
{

#include "call_second_cases.inc"

class CallSecond : public Scenario
{
};

TEST_P(CallSecond, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallSecond, ::testing::ValuesIn(kCases), CaseName);

#include "call_second_waiting.inc"

class CallWaiting : public Scenario
{
};

TEST_P(CallWaiting, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallWaiting, ::testing::ValuesIn(kWaiting), CaseName);

#include "call_second_phone.inc"

class CallSecondPhone : public Scenario
{
};

TEST_P(CallSecondPhone, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallSecondPhone, ::testing::ValuesIn(kPhone), CaseName);

} // namespace
