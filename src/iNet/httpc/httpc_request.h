// The request heads of the HTTP and HTTPS download clients, built line by
// line. `shown` is the same head without the credentials, for the log.
#pragma once

#include <string>

class HttpRequestHead
{
  public:
    // "GET /<path>[?<params>] HTTP/1.1"; every line ends with CRLF.
    explicit HttpRequestHead(const char *path, const char *params = nullptr);
    // Wipes both texts: they may hold the login.
    ~HttpRequestHead();
    HttpRequestHead(const HttpRequestHead &) = delete;
    HttpRequestHead &operator=(const HttpRequestHead &) = delete;

    // "<name>: <value>"
    HttpRequestHead &Field(const char *name, const char *value);
    // "User-Agent: Corvane <model><OEM model> <version> <MAC>"
    HttpRequestHead &UserAgent();
    // "Authorization: Basic <Base64 of user:pass>" (`shown` has the line
    // without the value): user and pass cut to `each` characters each when
    // it is above 0, the login to 63 characters.
    HttpRequestHead &BasicAuth(const char *user, const char *pass, int each = 0);
    // Text as it stands (the empty line that ends the head: "\r\n").
    HttpRequestHead &Text(const char *text);

    const std::string &text() const { return text_; }
    const std::string &shown() const { return shown_; }

  private:
    std::string text_, shown_;
};
