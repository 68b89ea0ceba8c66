// The POST hook's first form: every posted body goes on to the URL handlers.
#include "webs/webs_core.h"

int ZVwebsPostHook(char **, char *, char *, char **, int)
{
    return 1;
}
