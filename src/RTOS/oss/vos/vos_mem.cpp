// Memory: serialised allocation and the memory-partition calls.
#include <cstdlib>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

// Allocation comes straight from the C heap: ts_malloc and ts_free each pass through a mutex of
// their own, while the partition calls ignore the partition and go directly to malloc and free.
pthread_mutex_t malloc_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t free_lock = PTHREAD_MUTEX_INITIALIZER;

struct MutexGuard {
    pthread_mutex_t *m;
    explicit MutexGuard(pthread_mutex_t *mm) : m(mm) { pthread_mutex_lock(m); }
    ~MutexGuard() { pthread_mutex_unlock(m); }
};

} // namespace

void *ts_malloc(std::size_t size)
{
    MutexGuard g(&malloc_lock);
    return std::malloc(size);
}

void ts_free(void *p)
{
    MutexGuard g(&free_lock);
    std::free(p);
}

int memPartCreate(void *)
{
    return 0;
}

void *memPartAlloc(int, std::size_t size)
{
    void *p = std::malloc(size);
    // Running out of memory ends the process here, so callers of memPartAlloc have no null result
    // to handle; ts_malloc hands the null back.
    if (!p) {
        zv_printf("Assert Fail in file %s line %d\n", "memPartAlloc", __LINE__);
        std::abort();
    }
    return p;
}

int memPartFree(int, void *block)
{
    if (block)
        std::free(block);
    return 0;
}

std::uintptr_t sysPhysMemTop()
{
    return 0x4000000;
}
int intLock()
{
    return 0;
}
void intUnlock(int) {}
