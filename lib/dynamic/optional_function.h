#pragma once
#include <functional>
#include <memory>

#include <dlfcn.h>

#include "dynamic/library.h"

namespace Zorvane::Dynamic {

template <typename Signature> class OptionalFunction;

/**
 *  A C function bound by name that may be absent. The binding is made once,
 *  at construction, and never changes; it keeps a share of the library's
 *  handle, so the file stays loaded while the binding exists.
 *
 *  Calling an unbound function throws std::bad_function_call and calls
 *  nothing: test valid() first where absence is expected.
 */
template <typename R, typename... A> class OptionalFunction<R(A...)>
{
private:
    using Pointer = R (*)(A...);

    std::shared_ptr<Handle> _handle;
    Pointer _function = nullptr;

public:
    /**
     *  Looks the name up in the library. A library that did not load is never
     *  searched: dlsym with a null handle would search the whole process and
     *  bind whatever happens to be there.
     */
    OptionalFunction(const Library &library, const char *name) : _handle(library.share())
    {
        void *loader = library.handle();
        if (loader == nullptr) return;
        _function = reinterpret_cast<Pointer>(dlsym(loader, name));
    }

    virtual ~OptionalFunction() = default;

    bool valid() const { return _function != nullptr; }

    R operator()(A... args) const
    {
        if (_function == nullptr) throw std::bad_function_call();
        return _function(args...);
    }
};

}
