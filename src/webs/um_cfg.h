// The web user store's password calls in the configuration store's form
// (the start wiring hands them to it).
#pragma once

// A malloc'd copy of the user's password, or null.
char *umCfgGetUserPassword(const char *user);
int umCfgSetUserPassword(const char *user, const char *password);

// Loads a user store file held in memory in place of the store (umRestore's
// loader); a name given twice keeps its first row.
int umRestoreText(const char *text, long len);
