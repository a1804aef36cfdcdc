#pragma once
// Counts heap allocations by replacing the global allocation functions
// (malloc, calloc, realloc and operator new, so that C libraries are counted
// too); include it in one file of a program only. A sanitizer build keeps its
// own allocator: there ZORVANE_COUNT_ALLOCATIONS is 0 and nothing is counted.
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZORVANE_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVANE_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef ZORVANE_COUNT_ALLOCATIONS
#define ZORVANE_COUNT_ALLOCATIONS 1
#endif

namespace {

size_t allocations = 0;

}

#if ZORVANE_COUNT_ALLOCATIONS
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);
extern "C" void __libc_free(void *block);

extern "C" void *malloc(size_t size)
{
    ++allocations;
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    ++allocations;
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, size_t size)
{
    ++allocations;
    return __libc_realloc(block, size);
}

void *operator new(size_t size)
{
    ++allocations;
    if (void *block = __libc_malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void *block) noexcept { __libc_free(block); }
void operator delete(void *block, size_t) noexcept { __libc_free(block); }
#endif
