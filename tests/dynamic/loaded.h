#pragma once
#include <dlfcn.h>

namespace Testing {

/** whether a file is mapped into the process, without loading it */
inline bool loaded(const char *path)
{
    void *handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

}
