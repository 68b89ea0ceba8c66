// The one download buffer: every fetch of the upgrade thread and the web
// firmware upload use it, never two at once. Whoever holds it got it from
// AllocImgBuf and gives it back with FreeImgBuf.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t IMAGE_BUFFER_SIZE = 6291456;

extern std::uint8_t ImageBuffer[IMAGE_BUFFER_SIZE];
extern std::uint8_t *const ImageBufPtr;
extern std::atomic<int> AllocImgFlag;

// The web upload's hand-over to the upgrade thread: the pages set
// WebUpGradeFlag once an uploaded image of ImageFileLen bytes waits in the
// buffer (which they keep reserved); the upgrade thread installs it, clears
// both and frees the buffer.
extern std::atomic<std::uint8_t> WebUpGradeFlag;
extern std::atomic<int> ImageFileLen;

// The buffer, or null when it is already reserved (test and set in one step).
std::uint8_t *AllocImgBuf();
// Releases the reservation; nothing when it was not held.
void FreeImgBuf();
