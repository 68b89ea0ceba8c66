#include "RTOS/midware/img_buf.h"

#include "RTOS/midware/log/zv_log.h"

std::uint8_t ImageBuffer[IMAGE_BUFFER_SIZE];
std::uint8_t *const ImageBufPtr = ImageBuffer;
std::atomic<int> AllocImgFlag{0};
std::atomic<std::uint8_t> WebUpGradeFlag{0};
std::atomic<int> ImageFileLen{0};

std::uint8_t *AllocImgBuf()
{
    if (AllocImgFlag.exchange(1) != 0) {
        zv_printf("RTOS_Upgrade: ======================== Alloc ImgBuf Fail!!!\n");
        return nullptr;
    }
    zv_printf("RTOS_Upgrade: ======================== Alloc ImgBuf\n");
    return ImageBufPtr;
}

void FreeImgBuf()
{
    if (AllocImgFlag.exchange(0) != 0)
        zv_printf("RTOS_Upgrade: ======================== Free ImgBuf\n");
}
