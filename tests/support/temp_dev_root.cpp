/*
 * Makes a uniquely named folder with mkdtemp, maps device paths into it and deletes the tree on
 * destruction; TempDevRoot also points the program's device root at it meanwhile.
 */
#include "support/temp_dev_root.h"

#include <stdlib.h>

#include <stdexcept>

#include "host/paths.h"

namespace fs = std::filesystem;

TempDir::TempDir(const char *tag, std::initializer_list<const char *> subdirs)
{
    std::string tmpl = std::string("/tmp/") + tag + "XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + tmpl);
    dir_ = tmpl;
    for (const char *d : subdirs)
        fs::create_directories(file(d));
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

fs::path TempDir::file(std::string_view device_path) const
{
    // An absolute right-hand side would replace dir_ in operator/, so "/tmp/x" is cut to "tmp/x"
    // first.
    while (!device_path.empty() && device_path.front() == '/')
        device_path.remove_prefix(1);
    return dir_ / device_path;
}

TempDevRoot::TempDevRoot(const char *tag, std::initializer_list<const char *> subdirs) : TempDir(tag, subdirs)
{
    host::set_root(str());
}

TempDevRoot::~TempDevRoot()
{
    // Runs before ~TempDir(), so the root is reset while the folder still exists.
    host::set_root("");
}
