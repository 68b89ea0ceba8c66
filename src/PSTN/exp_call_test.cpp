// The off-hook auto-dial command that the module's telnet item and the
// phone's call test store.
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "PSTN/exp_link.h"
#include "RTOS/oss/vos/vos_task.h"

int SetOffhookAutoDial(const char *text)
{
    if (text == nullptr)
        return -1;
    // The setter refuses what would not read back as this one key.
    taskLock();
    const int rc = WebsSetCfgValue(4210, text, 0, 0);
    taskUnlock();
    if (rc != 0)
        return -1;
    return SaveCfg2Flash(0);
}
