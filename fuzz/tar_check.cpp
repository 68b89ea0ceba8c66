// The archive check: never reads past the data, and an archive accepted
// under a small bound is accepted under a larger one.
#include <cstdint>
#include <cstdlib>

#include "iNet/client/tar_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int small = tar_check_buffer(data, size, 4096);
    const int large = tar_check_buffer(data, size, TAR_CHECK_MAX_TOTAL);
    if (small == 0 && large != 0)
        std::abort();
    return 0;
}
