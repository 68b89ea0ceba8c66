// Kernel diagnostics: assertion, levelled print and print to UDP.
#include "RTOS/oss/oss_print.h"

#include "RTOS/midware/zv_log.h"

void OSS_AssertReport(const char *file, int line)
{
    zv_printf("Assert Fail in file %s line %d\n", file != nullptr ? file : "", line);
}
