// Calls on the module, an adapter and a single-account phone: incoming
// calls, ringing and its time-out, dialling, star codes, talk, hold,
// re-INVITEs, DTMF, caller ID, fax and REFER calls, do-not-disturb.
#include "scenario.h"

namespace
{

#include "call_basic_cases.inc"

class CallBasic : public Scenario
{
};
TEST_P(CallBasic, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallBasic, ::testing::ValuesIn(kCases), CaseName);

} // namespace
