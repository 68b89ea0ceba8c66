/*
 * Defines the one shared scan flag, zero before any thread starts.
 */
#include "RTOS/oss/vos/vos_scan.h"

std::atomic<int> voip_system_start{0};
