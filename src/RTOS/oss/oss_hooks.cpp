#include "RTOS/oss/oss_hooks.h"

OssHooks gOssHooks{};
