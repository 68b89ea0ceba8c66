// The main of every unit test program. Every test must give back each kernel
// message buffer it took: the pool's live count is compared before and after
// each test. Programs that never link the pool skip the check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Weak: a program that does not otherwise link the kernel's pool does not
// pull it in for this check.
long OSS_UBOutstanding() __attribute__((weak));

namespace
{

class PoolLeakCheck : public ::testing::EmptyTestEventListener
{
    long before_ = 0;

    void OnTestStart(const ::testing::TestInfo &) override { before_ = OSS_UBOutstanding(); }
    // Runs before the result printer's end of test, so a leak shows as a
    // failure of the test that caused it.
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        long after = OSS_UBOutstanding();
        if (after != before_)
            ADD_FAILURE() << "kernel message buffers leaked: " << before_ << " live before the test, "
                          << after << " after";
    }
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (OSS_UBOutstanding != nullptr)
        ::testing::UnitTest::GetInstance()->listeners().Append(new PoolLeakCheck);
    return RUN_ALL_TESTS();
}
