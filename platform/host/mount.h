// File-system mounts. The device mounts; the host records what it was asked
// and never mounts anything.
#pragma once

#include <string>
#include <vector>

namespace host
{

// 0, or -1 with errno (the device only).
int mount(const char *source, const char *target, const char *fstype, unsigned long flags);
int umount(const char *target);
// Host: "mount SOURCE TARGET FSTYPE FLAGS" / "umount TARGET", in order.
std::vector<std::string> mount_log();
void mount_log_clear();

} // namespace host
