// Temporary folders for tests and benchmarks: a fresh folder under /tmp,
// removed with everything in it at the end of its scope.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

class TempDir
{
  public:
    // /tmp/<tag>XXXXXX (kept short: Unix socket paths under it are limited
    // to 108 bytes), with the given sub-folders; throws when it cannot be made.
    explicit TempDir(const char *tag = "vt", std::initializer_list<const char *> subdirs = {});
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return dir_; }
    std::string str() const { return dir_.string(); }
    // The host path of a device path: "/tmp/cfg.bin" -> "<dir>/tmp/cfg.bin".
    std::filesystem::path file(std::string_view device_path) const;

  private:
    std::filesystem::path dir_;
};

// A temporary folder that is the device root while it lives: every device
// path of the program lands in it, and the default root is back afterwards.
class TempDevRoot : public TempDir
{
  public:
    explicit TempDevRoot(const char *tag = "vr", std::initializer_list<const char *> subdirs = {});
    ~TempDevRoot();
};
