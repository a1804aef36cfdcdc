#pragma once
#include <cstddef>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace Support {

/**
 *  The bytes this process holds allocated now. Unlike the resident size it
 *  does not count what the sanitizer keeps back after a free (its
 *  quarantine), so a server that churns through buffers without holding
 *  them shows flat.
 */
inline size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}
