// The device hooks' first form: no device URL is known yet, so the POST
// hook hands every request on, the GET hook opens nothing and the default
// handler answers every URL it gets with 404.
#include "webs/webs_core.h"

#include "RTOS/midware/zv_log.h"

int ZVwebsPostHook(char **, char *, char *, char **, int)
{
    return 1;
}

int ZVwebsGetHook(int, char **, char *, int *)
{
    return -1;
}

int websDefaultHandler(webs_t wp, char *, char *, int, char *, char *path, char *)
{
    if (websValidateUrl(wp, path) < 0) {
        websError(wp, 500, "%s", "Invalid URL");
        return 1;
    }
    if (websPageOpen(wp, websGetRequestLpath(wp), path, 0, 0) < 0) {
        websError(wp, 404, "%s", "Cannot open URL");
        return 1;
    }
    websSetRequestSocketHandler(wp, SOCKET_WRITABLE, websDefaultWriteEvent);
    return 1;
}

void websDefaultWriteEvent(webs_t wp)
{
    websSetTimeMark(wp);
    char buf[512];
    for (;;) {
        int len = websPageReadData(wp, buf, sizeof buf);
        if (len <= 0) {
            websSetRequestWritten(wp, websGetRequestBytes(wp));
            websDone(wp, 200);
            return;
        }
        int w = websWriteDataNonBlock(wp, buf, len);
        if (w < 0) {
            zv_printf("WEBS:==========================send to socket fail!!!!!!!\n");
            websDone(wp, 200);
            return;
        }
        websSetRequestWritten(wp, websGetRequestWritten(wp) + w);
        if (w < len) {
            websPageSeek(wp, -(len - w));
            return; // the next writable turn goes on
        }
    }
}
