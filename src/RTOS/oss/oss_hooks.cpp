/*
 * Defines the kernel's single hook table, zero-initialised so unset hooks are null.
 */
#include "RTOS/oss/oss_hooks.h"

OssHooks gOssHooks{};
HOOK_TABLE_REPORT(gOssHooks);
