/*
 * Names the wrapped thread through pthread_setname_np, which is looked up at run time on the first
 * call; any failure, thrown or returned, gives false.
 */
#include "toolbox/thread_properties.h"

#include <pthread.h>

#include "dynamic/function.h"

namespace Zorvane::Toolbox {

bool ThreadProperties::setName(const char *name)
{
    try {
        static const Dynamic::Library instance;
        static const Dynamic::Function<int(pthread_t, const char *)> function(instance, "pthread_setname_np");
        return function(_thread.native_handle(), name) == 0;
    } catch (...) {
        return false;
    }
}

}
