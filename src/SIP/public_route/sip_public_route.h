// Which Record-Route hosts the caller side keeps in a dialog's route set.
#pragma once

#include <cstdint>

// Not 0: keep private addresses in the route set too. Nothing sets it in
// this build; it is 0 at start.
extern int32_t IfNeedUpdateRoute;

// -1 for no text, 1 for 10.0.0.0/8, 2 for 172.19.0.0 to 172.31.255.255,
// 3 for 192.168.0.0/16, 0 (public) for anything else. A host name reads as
// 255.255.255.255 and so counts as public.
int CheckIfAddrsIsPublicIP(const char *addr);
