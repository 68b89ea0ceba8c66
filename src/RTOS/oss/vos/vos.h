// The thread layer as one include: tasks, global lock, tick and sleep,
// semaphores, message queues, watchdogs and the portability names.
#pragma once

#include "RTOS/oss/vos/vos_msgq.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_sem.h"
#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_types.h"
#include "RTOS/oss/vos/vos_wdog.h"
