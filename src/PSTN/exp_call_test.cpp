// The phone's call test: its text becomes the off-hook auto-dial command,
// which the module's telnet item also stores.
#include <cstring>

#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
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

void ExpRevCallTest(char *text, uint32_t ip, uint16_t)
{
    if (!ExpFromLinkedPhone(ip))
        return;
    const char *p = std::strstr(text, "TEST_CONTENT:");
    if (p == nullptr)
        return;
    p += std::strlen("TEST_CONTENT:");
    char content[42];
    ExpCopyField(content, sizeof content, p, std::strlen(p));
    if (SetOffhookAutoDial(content) != 0)
        return;
    const bool on = std::strcmp(content, "enabletelnet") == 0;
    if ((on || std::strcmp(content, "disabletelnet") == 0) && gExpLinkHooks.SetTelnetFlag)
        gExpLinkHooks.SetTelnetFlag(on ? 1 : 0);
}
