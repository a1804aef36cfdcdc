#pragma once
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Zorvane::Network {

/** std::runtime_error with the system's text for errno */
[[noreturn]] inline void throwSystemError() { throw std::runtime_error(strerror(errno)); }

}
