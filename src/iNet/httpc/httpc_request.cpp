/*
 * Builds a request head as two parallel strings, one to send and one to log. The constructor puts
 * the request line in both, and the chained calls append to both by way of Text; BasicAuth alone
 * writes to each directly, so the encoded login reaches only text_. The caller ends the head with
 * an empty line through Text, as nothing here adds it.
 */
#include "iNet/httpc/httpc_request.h"

#include <cstdio>
#include <cstring>

#include "Cfg/CfgProduct.h"
#include "Global/text/base64.h"
#include "RTOS/midware/prov/prov_info.h"
#include "iNet/ip/net_ip.h"

namespace
{

// Not a plain memset: the compiler may drop a store to memory about to die.
void Wipe(char *p, std::size_t n)
{
    volatile char *v = p;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = '\0';
}

void Wipe(std::string &s)
{
    // The overwrite comes before clear(), which sets the size to 0 and would leave nothing to
    // wipe.
    Wipe(s.data(), s.size());
    s.clear();
}

} // namespace

HttpRequestHead::HttpRequestHead(const char *path, const char *params)
{
    text_ = "GET /";
    // The slash is already there, so path comes without one: "a.bin" with "v=1" gives "GET
    // /a.bin?v=1 HTTP/1.1".
    text_ += path != nullptr ? path : "";
    if (params != nullptr && params[0] != '\0') {
        text_ += '?';
        text_ += params;
    }
    text_ += " HTTP/1.1\r\n";
    shown_ = text_;
}

HttpRequestHead::~HttpRequestHead()
{
    Wipe(text_);
    Wipe(shown_);
}

HttpRequestHead &HttpRequestHead::Field(const char *name, const char *value)
{
    std::string line = name;
    line += ": ";
    line += value != nullptr ? value : "";
    line += "\r\n";
    return Text(line.c_str());
}

HttpRequestHead &HttpRequestHead::UserAgent()
{
    char ver[64] = "", mac[32] = "";
    GetVersionStr(ver, 1);
    GetNetIfEthaddr(mac);
    std::string agent = "Corvane ";
    agent += DeviceTypeStr;
    agent += OEMTypeStr;
    agent += ' ';
    agent += ver;
    agent += ' ';
    agent += mac;
    return Field("User-Agent", agent.c_str());
}

HttpRequestHead &HttpRequestHead::BasicAuth(const char *user, const char *pass, int each)
{
    char login[64];
    if (each > 0)
        std::snprintf(login, sizeof login, "%.*s:%.*s", each, user, each, pass);
    else
        std::snprintf(login, sizeof login, "%s:%s", user, pass);
    // The longest login, 63 characters, encodes to 84, which fits here.
    char b64[96];
    std::uint16_t n = 0;
    Base64Encode(reinterpret_cast<const unsigned char *>(login),
                 static_cast<std::uint16_t>(std::strlen(login)), b64, &n);
    text_ += "Authorization: Basic ";
    text_.append(b64, n);
    text_ += "\r\n";
    shown_ += "Authorization: Basic\r\n";
    Wipe(login, sizeof login);
    Wipe(b64, sizeof b64);
    return *this;
}

HttpRequestHead &HttpRequestHead::Text(const char *text)
{
    text_ += text;
    shown_ += text;
    return *this;
}
