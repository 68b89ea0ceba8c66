// The SD card and the update folder.
#pragma once

int mount_sd();
int umount_sd();
// Mounts the SD card and makes sure "/tmp/zvfs" exists.
int start_to_update();
