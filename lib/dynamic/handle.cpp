#include "dynamic/handle.h"

#include <dlfcn.h>

namespace Zorvane::Dynamic {

namespace {

/**
 *  Every symbol is resolved at load time, and a library we open resolves its
 *  own symbols before the process's, so two copies of a library never mix.
 *  RTLD_GLOBAL is never passed: what we open stays reachable only through
 *  its Library. The sanitizer runtime refuses RTLD_DEEPBIND.
 */
#ifdef ZORVANE_NO_DEEPBIND
constexpr int openFlags = RTLD_NOW;
#else
constexpr int openFlags = RTLD_NOW | RTLD_DEEPBIND;
#endif

}

Handle::Handle(const char *name) : _handle(dlopen(name, openFlags)), _named(name != nullptr), _name(name) {}

Handle::~Handle()
{
    if (_handle != nullptr) dlclose(_handle);
}

}
