// Hands the web user store's password calls to the configuration store.
#pragma once

void umFillCfgServices();

// Loads a user store file held in memory in place of the store (umRestore's
// loader); a name given twice keeps its first row.
int umRestoreText(const char *text, long len);
