#pragma once
#include <cstddef>
#include <string>

namespace Support {

/**
 *  "01 0a CE" -> the three bytes; white space between the digits is
 *  ignored. An odd number of digits or a character that is not a hex digit
 *  throws std::invalid_argument, so a typo in a case table fails loudly.
 */
std::string bytes(const std::string &hex);

/** the bytes as upper-case hex pairs separated by spaces: "41 4D 51 50" */
std::string hex(const std::string &bytes);
std::string hex(const void *data, size_t size);

/** the bytes as lower-case digits without separators, as sha256sum prints a digest */
std::string hexDigits(const void *data, size_t size);

}
