/*
 * Maps device paths to real ones and wraps file opening on top of that mapping. On the host,
 * path() cleans the text and prefixes the root, which is worked out from the working folder on
 * first use and then kept until set_root changes it; on the device paths pass through as given.
 * path_into, make_parent_dirs, open and fopen are shared and all rely on path().
 */
#include "host/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace host
{

#if defined(VOIP_PLATFORM_DEVICE)

std::string root()
{
    return std::string();
}
void set_root(std::string_view) {}
std::string path(std::string_view device_path)
{
    return std::string(device_path);
}

#else

namespace
{
std::mutex g_root_lock;
std::string g_root; // empty: not chosen yet

std::string default_root()
{
    std::vector<char> buf(4096);
    if (!::getcwd(buf.data(), buf.size()))
        return "devroot";
    std::string cwd(buf.data());
    // Avoids a double slash: from "/" the result is "/devroot".
    if (cwd == "/")
        cwd.clear();
    return cwd + "/devroot";
}
} // namespace

std::string root()
{
    std::lock_guard<std::mutex> g(g_root_lock);
    if (g_root.empty())
        g_root = default_root();
    return g_root;
}

void set_root(std::string_view r)
{
    std::lock_guard<std::mutex> g(g_root_lock);
    g_root.assign(r);
    // Trailing slashes go, since path() adds its own; a lone "/" stays, as an empty root would
    // mean not chosen.
    while (g_root.size() > 1 && g_root.back() == '/')
        g_root.pop_back();
}

std::string path(std::string_view device_path)
{
    // Lexical clean-up so that no ".." climbs above the root.
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= device_path.size()) {
        std::size_t j = device_path.find('/', i);
        if (j == std::string_view::npos)
            j = device_path.size();
        std::string_view part = device_path.substr(i, j - i);
        // "/a/../../b" keeps a, drops it, ignores the second ".." because no part is left, then
        // keeps b, giving the root plus "/b".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = root();
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out;
}

#endif

int path_into(std::string_view device_path, char *out, std::size_t out_len)
{
    if (!out || out_len == 0)
        return -1;
    std::string p = path(device_path);
    if (p.size() + 1 > out_len) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, p.c_str(), p.size() + 1);
    return 0;
}

int make_parent_dirs(std::string_view device_path)
{
    std::string p = path(device_path);
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    std::string dir = p.substr(0, slash);
    // Creates parents first: for "/r/tmp/x" it makes "/r", then "/r/tmp". k starts at 1 to skip
    // the leading slash, and names that already exist are accepted.
    for (std::size_t k = 1; k <= dir.size(); ++k) {
        if (k == dir.size() || dir[k] == '/') {
            std::string prefix = dir.substr(0, k);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
        }
    }
    return 0;
}

int open(std::string_view device_path, int flags, int mode)
{
    return ::open(path(device_path).c_str(), flags, mode);
}

std::FILE *fopen(std::string_view device_path, const char *mode)
{
    return std::fopen(path(device_path).c_str(), mode);
}

} // namespace host
