# Turns the Public Suffix List into a C++ source holding its text with every
# line ended by a NUL byte. Run as: cmake -DINPUT=... -DOUTPUT=... -P <this>
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPLACE "'\\x0a'" "'\\x00'" bytes "${bytes}")
# one source line per list line
string(REPLACE "'\\x00'," "'\\x00',\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the Public Suffix List at build time; do not edit.
#include \"resolver/names/public_suffixes.h\"

namespace Zorvane::Dns {

const char publicSuffixList[] = {
${bytes}'\\0'};

const size_t publicSuffixListSize = ${size};

}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
