// The web user store's password calls for the configuration store.
#include "webs/um_cfg.h"

#include "webs/um.h"

char *umCfgGetUserPassword(const char *user)
{
    return umGetUserPassword(const_cast<char *>(user)); // a malloc'd copy
}

int umCfgSetUserPassword(const char *user, const char *password)
{
    return umSetUserPassword(const_cast<char *>(user), const_cast<char *>(password));
}
