// Build settings of the web server.
#pragma once

// The web user store's password mask: 44 printable characters; stored
// passwords read back only with the same mask.
inline constexpr char kUmPasswordMask[] = "Nv8#qL2!pZ7@wK4$xR9%tB6^mH3&yD5*cF1(gJ0)sQ=+";
static_assert(sizeof(kUmPasswordMask) - 1 == 44);
