// Device paths: every path the program uses on the device ("/tmp/cfg.bin")
// goes through path(). On the host it lands under the device root
// (<cwd>/devroot unless set_root() chose another); on the device it is
// unchanged.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace host
{

// The device root ("" on the device). Kept short: Unix socket paths are
// limited to 108 bytes.
std::string root();
// Tests (and the run script's working folder) choose the root; an empty root
// means <cwd>/devroot again. Ignored on the device.
void set_root(std::string_view root);

// "/tmp/cfg.bin" -> "<root>/tmp/cfg.bin". A relative path is taken from the
// device's "/". The result never leaves the root: ".." parts are dropped.
std::string path(std::string_view device_path);
// The same into a caller's buffer; 0, or -1 when it does not fit (out is
// then the empty text).
int path_into(std::string_view device_path, char *out, std::size_t out_len);

// Creates the folders leading to a device path (and the root); 0 or -1.
int make_parent_dirs(std::string_view device_path);

// open/fopen of a device path.
int open(std::string_view device_path, int flags, int mode = 0644);
std::FILE *fopen(std::string_view device_path, const char *mode);

} // namespace host
