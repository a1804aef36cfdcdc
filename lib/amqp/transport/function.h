#pragma once
#include <functional>
#include <string>

#include <dlfcn.h>

namespace AMQP {

// The failure of a call of a C function whose name was not found; a
// std::bad_function_call that names the function.
class MissingFunction : public std::bad_function_call
{
public:
    explicit MissingFunction(const char *name) : _text(std::string("OpenSSL function ") + name + " not found") {}
    const char *what() const noexcept override { return _text.c_str(); }

private:
    std::string _text;
};

template <typename Signature> class Function;

// One C function looked up by name with dlsym, in the given library handle,
// or in the process's global scope when the handle is null. The name must
// outlive the object (the wrappers use literals).
template <typename Result, typename... Arguments> class Function<Result(Arguments...)>
{
public:
    Function(void *handle, const char *name)
        : _name(name),
          _function(reinterpret_cast<Result (*)(Arguments...)>(dlsym(handle ? handle : RTLD_DEFAULT, name)))
    {}
    virtual ~Function() = default;

    bool valid() const { return _function != nullptr; }
    explicit operator bool() const { return valid(); }
    const char *name() const { return _name; }

    // Throws MissingFunction when the name was not found.
    Result operator()(Arguments... arguments) const
    {
        if (_function == nullptr) throw MissingFunction(_name);
        return _function(arguments...);
    }

private:
    const char *_name;
    Result (*_function)(Arguments...);
};

}
