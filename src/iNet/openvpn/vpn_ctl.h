// The VPN client runs under the system daemon: its files are checked here,
// and the daemon is asked to unpack, start and stop it.
#pragma once

extern int vpn_cnf_flags; // bit 0 "ca", 1 "cert", 2 "key" name existing files

int check_VPN_cnf_flag();
void check_vpn_files();
int checking_conf_file(const char *path, int *flags);
// One "vpn.cnf" line: sets its bit; -1 when it names a missing file (stop).
int vpn_cnf_line(const char *line, int *flags);
int checking_file_exit(const char *path);
// 0 sent; -1 when the package fails the archive check (nothing sent).
int uncomp_VPN_cnf_pack_msg();
void startup_VPN_msg();
void stop_VPN_msg();
void startup_VPN();
const char *get_vpn_addr();
