// The process entries used where gOssProcHooks has none (a test that runs
// the kernel alone, the FXO line process this build lacks). Each takes its
// start-up message in its first state and drops everything else.
#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_sche_internal.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"

namespace
{

// thread: the name the process gives its thread when it starts.
void PlaceholderEntry(const char *name, const char *thread)
{
    const WORD16 state = GET_STATE();
    const WORD16 ev = GET_EVENT();
    if (state == 0 && ev == DevicePowerOnEvent) {
        OSS_SetThreadName(thread);
        zv_printf("%s: receive DevicePowerOnEvent\n", name);
        FAST_LEAVE(1);
    }
    zv_printf("%s: state %u drops unexpected event 0x%x\n", name, static_cast<unsigned>(state),
              static_cast<unsigned>(ev));
}

} // namespace

void OSS_StandInSIPPro(BYTE *, BYTE *, BYTE *)
{
    PlaceholderEntry("SIPPro", "SIPPro");
}
void OSS_StandInCallCtlPro(BYTE *, BYTE *, BYTE *)
{
    PlaceholderEntry("CallCtlPro", "CallCtlPro");
}
void OSS_StandInFXSCallPro(BYTE *, BYTE *, BYTE *)
{
    PlaceholderEntry("FXSCallPro", "L2CallPro");
}
void OSS_StandInLCMEntry(BYTE *, BYTE *, BYTE *)
{
    PlaceholderEntry("LCMEntry", "LCMEntry");
}
void OSS_StandInExpMPro(BYTE *, BYTE *, BYTE *)
{
    PlaceholderEntry("ExpMPro", "ExpMPro");
}

// Rows not in use (the null process and the FXO line process, which this
// build lacks); their owners replace these the same way.
void NULLPro(BYTE *, BYTE *, BYTE *) {}
void OSS_StandInFXOCallPro(BYTE *, BYTE *, BYTE *) {}
