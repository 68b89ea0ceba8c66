// Expansion link, module end: the files it fetches from the phone's web
// server (phone book, contact photos, the update check) and the phone's
// notices that ask for them. Every fetch runs in one worker thread, in the
// order asked, so that no fetch stalls the link's receive thread or the
// link process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

inline constexpr std::size_t PHOTO_BUF_SIZE = 512000;
inline constexpr int PHOTO_SCAN_MAX = 4; // scans in the life of the program
inline constexpr int PHOTO_SCAN_CONTACTS = 81;
extern const char LocalPhotoPath[];     // "/tmp/LocalPhoto"
extern std::atomic<int> LocalPBGetFlag; // photo scans done

// What the fetches call above the link; null: not called.
// clang-format off
#define EXP_FETCH_HOOKS_SLOTS(X) \
    /* The update check of the upgrade thread: host text, address, port, folder. */ \
    X(get_extra_source, int(const char *host, std::uint32_t addr, std::uint16_t port, const char *path))
HOOK_TABLE(ExpFetchHooks, EXP_FETCH_HOOKS_SLOTS);
// clang-format on
extern ExpFetchHooks gExpFetchHooks;

// A name that may name a local file and a request path: not empty, no "/",
// not "." or "..", no byte below 0x21 and no 0x7F.
bool ExpPhotoNameOk(const char *name);
// Calls each(name) for the first 81 "<contact" elements of a phone book,
// with the contact's own "Config:" photo name, or null when it has none
// that ExpPhotoNameOk takes; the contacts seen.
int ExpScanPhotoNames(const char *book, void (*each)(const char *name, void *ctx), void *ctx);
// Fetches path/name from the phone (host null: the link peer; port 0 or
// 0xFFFF: 80) into "/tmp/LocalPhoto/<name>". 0 when stored or when nothing
// was received; -1 on a refused name, a failed fetch or a short write.
int ExpGetFileFromPhone(const char *path, const char *name, const char *host, std::uint16_t port);
// One photo scan of the local phone book; -1 when it is missing, 0 after the
// 4th scan (nothing done), else the photos fetched.
int GetLocalPBPhoto();

// Work for the worker; false when the same work is already waiting.
enum class ExpFetchKind { PhoneBook, Photo, Scan, Redraw, Update };
bool ExpFetchAsk(ExpFetchKind kind, const char *text = nullptr, std::uint32_t addr = 0);
// Starts the worker (once; the first work does); 0, or -1 when the thread
// cannot be made.
int ExpFetchStart();

// The link's slots: the notices, the fetch after a page sync and the upkeep.
void ExpRevGetLocalInfo(char *text, std::uint32_t fromIp, std::uint16_t fromPort);
void ExpRevLocalPbModify(char *text, std::uint32_t fromIp, std::uint16_t fromPort);
void ExpRevCheckVersionAck(char *text, std::uint32_t fromIp, std::uint16_t fromPort);
void ExpFetchPhoneBookAfterSync();
void ExpFetchUpkeep();

// Tests: the worker stopped, every count back to its start; the port the
// fetches use in place of 80; waiting until the worker has nothing to do.
void ExpFetchResetForTest();
void ExpFetchPortForTest(std::uint16_t port);
// Tests: called by the first work's thread just before it spawns the worker
// (a sleep there widens the link-up's window); null: nothing.
void ExpFetchSpawnWindowForTest(void (*window)());
bool ExpFetchIdleForTest(int ms);
