#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Browse {

/**
 *  What the client lets into a request head. A request is written from
 *  texts that may come from outside (a message names the URL and extra
 *  header lines), so each piece is checked against the grammar of HTTP/1.1
 *  before a byte of it is sent: a line break or a space in the wrong place
 *  would let that text add header lines or a whole second request.
 */
namespace RequestSyntax {

/** one or more token characters (method, field name) */
bool token(const char *data, size_t size);

/** a request target: no space, no control character and no DEL */
bool target(const char *data, size_t size);

/**
 *  Appends a target that passed target() to a request line. Request
 *  targets are ASCII: each byte of 0x80 and above (a URL written with
 *  UTF-8 in its path or query) goes as "%" and two upper-case hex digits.
 */
void appendTarget(std::string &output, const char *data, size_t size);

/** a field value: no CR, LF or NUL */
bool value(const char *data, size_t size);

/**
 *  A whole field line "name: value": a token, a colon, and a value.
 *  Returns null when it passes, otherwise the text that tells why not.
 */
const char *line(const char *data, size_t size);

}

}
