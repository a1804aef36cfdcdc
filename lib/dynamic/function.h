#pragma once
#include <stdexcept>
#include <string>

#include <dlfcn.h>

#include "dynamic/optional_function.h"

namespace Zorvane::Dynamic {

template <typename Signature> class Function;

/**
 *  A C function bound by name that must exist: a constructed Function is
 *  always bound. When the function is missing, construction throws
 *  std::runtime_error "Method <name> not found <loader error>"; held as a
 *  function-local static, the next call then simply tries again.
 */
template <typename R, typename... A> class Function<R(A...)>
{
private:
    OptionalFunction<R(A...)> _function;

    static std::string missing(const char *name)
    {
        // read at once: the loader's error text is per thread and the next
        // loader call would clear it
        const char *error = dlerror();
        return std::string("Method ") + name + " not found " + (error ? error : "");
    }

public:
    Function(const Library &library, const char *name) : _function(library, name)
    {
        if (!_function.valid()) throw std::runtime_error(missing(name));
    }

    virtual ~Function() = default;

    R operator()(A... args) const { return _function(args...); }
};

}
