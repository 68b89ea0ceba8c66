// Digest answers to 401 and 407 (RFC 2617 with MD5): one Authorization or
// Proxy-Authorization header per challenge, each from its own challenge,
// with a fresh client nonce.
#pragma once

#include "SIP/vua.h"

typedef char HASHHEX[33];

void CvtHex(const unsigned char bin[16], HASHHEX hex);
void DigestCalcHA1(const char *alg, const char *user, const char *realm, const char *password,
                   const char *nonce, const char *cnonce, HASHHEX out);
void DigestCalcResponse(const HASHHEX ha1, const char *nonce, const char *nc, const char *cnonce,
                        const char *qop, const char *method, const char *uri, const HASHHEX entity,
                        HASHHEX out);

// The first WWW-Authenticate (Proxy-Authenticate) of the answer.
int __vua_create_authorization_header(vsip_message_t *answer, const char *uri, const char *username,
                                      const char *passwd, const char *ha1, vsip_authorization_t **out,
                                      const char *method);
int __vua_create_proxy_authorization_header(vsip_message_t *answer, const char *uri, const char *username,
                                            const char *passwd, const char *ha1, vsip_authorization_t **out,
                                            const char *method);
// 0 when a header was added for every challenge of the answer.
int vua_add_authentication_information(vsip_message_t *request, vsip_message_t *answer);
