// After the start: the clean file-backed pages the start touched (code and
// read-only data of the program and its libraries) go back to the kernel.
#pragma once

// True for a mapping whose pages may be handed back: private, read-only,
// backed by a file (path starts with '/') and holding no anonymous (copied
// on write) pages. Writable, shared and anonymous mappings never are.
bool start_trim_candidate(const char *perms, const char *path, long anonymous_kB);
// Asks the kernel to reclaim the resident pages of every candidate mapping
// of this process (MADV_PAGEOUT); a page needed again faults back in from
// its file. The kernel skips pages other processes map as well, and files
// this process may not write; a kernel without the advice refuses it and
// nothing changes. Returns the number of mappings advised.
int start_trim_pages(void);
