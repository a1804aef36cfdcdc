#pragma once
#include <utility>

namespace Zorvane::Dynamic {

/**
 *  Makes an object that is never destroyed, for the libraries and bindings
 *  that wrappers hold as function-local statics:
 *
 *      static const auto &func = lasting<const Function<int(int)>>(library(), "name");
 *
 *  Static objects are destroyed at exit in the reverse order of their
 *  making, so a binding first used late in main would go before a static
 *  made early (a log directory whose last pass compresses a file, a static
 *  object that frees an OpenSSL structure) that still calls it at exit. A
 *  lasting binding, and the library it keeps loaded, serve to the end of
 *  the process. When the constructor throws nothing is kept, and the next
 *  call makes the static again.
 */
template <typename T, typename... Arguments> T &lasting(Arguments &&...arguments)
{
    return *new T(std::forward<Arguments>(arguments)...);
}

}
