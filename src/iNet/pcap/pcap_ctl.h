// Capture of the WAN traffic by the system daemon into two alternating files.
#pragma once

#include <atomic>

struct pcap_ctrl_t {
    std::atomic<int> status; // 0 idle, 1 start requested, 2 capturing
    std::atomic<const char *> current_f;
    std::atomic<const char *> old_f;
};
extern pcap_ctrl_t pcap_ctrl;
extern const char file_name0[19];
extern const char file_name1[19];

constexpr long PCAP_FILE_LIMIT = 409600;

void cap_main();
// One pass of the capture task; the milliseconds to sleep before the next.
int cap_step();
void running_capture();
void restart_capture(const char *path);
void monitoring_file(long limit);
void start_capture();
void stop_capture();
int export_pcapfile(int fd, char *lpath, int flags);
int merge_file(const char *dst, const char *src, int kind);
