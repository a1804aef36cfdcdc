#pragma once
#include <functional>
#include <stdexcept>
#include <string>

namespace Support {

/** the text of the runtime error that a call throws, or "no error" */
inline std::string thrownText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "no error";
}

}
