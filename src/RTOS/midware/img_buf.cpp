#include "RTOS/midware/img_buf.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "RTOS/midware/log/zv_log.h"

// Page-aligned so that a free hands back every page a download touched.
alignas(4096) std::uint8_t ImageBuffer[IMAGE_BUFFER_SIZE];
std::uint8_t *const ImageBufPtr = ImageBuffer;
std::atomic<int> AllocImgFlag{0};
std::atomic<std::uint8_t> WebUpGradeFlag{0};
std::atomic<int> ImageFileLen{0};

namespace
{

// Held, and being given back: nobody may take it until the pages are gone.
constexpr int kImgBufFreeing = 2;

// A download of several MB would otherwise stay dirty for the life of the
// process. The pages read back as zeros the next time the buffer is taken.
void ReleaseImgBufPages()
{
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    const auto mask = static_cast<std::uintptr_t>(page) - 1;
    const auto begin = (reinterpret_cast<std::uintptr_t>(ImageBuffer) + mask) & ~mask;
    const auto end = (reinterpret_cast<std::uintptr_t>(ImageBuffer) + IMAGE_BUFFER_SIZE) & ~mask;
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

} // namespace

std::uint8_t *AllocImgBuf()
{
    int expected = 0;
    if (!AllocImgFlag.compare_exchange_strong(expected, 1)) {
        zv_printf("RTOS_Upgrade: ======================== Alloc ImgBuf Fail!!!\n");
        return nullptr;
    }
    zv_printf("RTOS_Upgrade: ======================== Alloc ImgBuf\n");
    return ImageBufPtr;
}

void FreeImgBuf()
{
    int expected = 1;
    if (!AllocImgFlag.compare_exchange_strong(expected, kImgBufFreeing))
        return;
    ReleaseImgBufPages();
    AllocImgFlag.store(0);
    zv_printf("RTOS_Upgrade: ======================== Free ImgBuf\n");
}
