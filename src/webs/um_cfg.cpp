// The configuration store's password hooks onto the web user store, filled
// when the web server starts.
#include "webs/um_cfg.h"

#include "Cfg/CfgSetter.h"
#include "webs/um.h"

namespace
{

char *GetPassword(const char *user)
{
    return umGetUserPassword(const_cast<char *>(user)); // a malloc'd copy
}

int SetPassword(const char *user, const char *password)
{
    return umSetUserPassword(const_cast<char *>(user), const_cast<char *>(password));
}

} // namespace

void umFillCfgServices()
{
    gCfgSetterServices.umGetUserPassword = GetPassword;
    gCfgSetterServices.umSetUserPassword = SetPassword;
}
