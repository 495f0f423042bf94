#include "bench/support/allocations.h"

#include <atomic>
#include <cstddef>
#include <pthread.h>

// Outside an anonymous namespace: with internal linkage the compiler may take it that no other
// file's code (which is what calls malloc here) ever changes them.
std::atomic<long long> allocations{0};
std::atomic<bool> counting{false};
pthread_t countedThread;

namespace {

void count()
{
    if (counting.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), countedThread))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void countAllocationsOfThisThread()
{
    countedThread = pthread_self();
    counting = true;
}

long long allocationCount()
{
    return allocations.load();
}

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);

void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}

void *calloc(size_t number, size_t size)
{
    count();
    return __libc_calloc(number, size);
}

void *realloc(void *p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}
}
