#include "RTOS/oss/vos/vos_scan.h"

std::atomic<void (*)()> vos_scan_hook{nullptr};
