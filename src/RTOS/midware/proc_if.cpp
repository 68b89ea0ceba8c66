// Process interface: sends and buffers.
#include "RTOS/midware/proc_if.h"

#include "RTOS/oss/oss_msg.h"

void *GetMCB(WORD16 size)
{
    return OSS_GetUB(size);
}

WORD32 RetMCB(void *buf)
{
    return OSS_RetUB(buf) == 0 ? ROS_OK : ROS_ERR_SEND;
}
