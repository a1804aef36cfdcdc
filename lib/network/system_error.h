#pragma once
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace Zorvane::Network {

/** a std::system_error (a std::runtime_error) with errno as its code and the system's text for it */
[[noreturn]] inline void throwSystemError() { throw std::system_error(errno, std::generic_category()); }

}
