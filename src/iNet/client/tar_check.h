// The check of every archive the system daemon unpacks (it runs privileged):
// only regular files and folders with relative names that never step out
// through "..", within a bounded total size.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest total of the members' sizes accepted.
constexpr std::uint64_t TAR_CHECK_MAX_TOTAL = 16u * 1024u * 1024u;

// 0 when the archive passes, -1 otherwise; `why` (when given) gets the reason.
int tar_check_buffer(const std::uint8_t *data, std::size_t len, std::uint64_t max_total,
                     const char **why = nullptr);
// The same for a device file; a refusal is logged with the path.
int tar_check_file(const char *device_path, std::uint64_t max_total = TAR_CHECK_MAX_TOTAL);
