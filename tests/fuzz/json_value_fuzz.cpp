// Feeds arbitrary text to Value::parse. A value read is written as UTF-8
// JSON text that reads back to the same value and text, spaced and plain:
// nothing read is changed on the way (an integer beyond 64 bits keeps its
// digits, no mark of the parse is left in a string), and no text written
// is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "toolbox/utf8.h"

using Zorvane::JSON::StringProcessor;
using Zorvane::JSON::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Zorvane::JSON::Refusal refusal;
    Value value = Value::parse(reinterpret_cast<const char *>(data), size, refusal);
    if (value.isNull()) return 0;
    if (refusal) std::abort();
    const std::string text = value.json();
    if (!Zorvane::Toolbox::Utf8::valid(text)) std::abort();
    Value again = Value::parse(text.data(), text.size(), refusal);
    if (refusal || again.isNull() || again.json() != text || again.type() != value.type()) std::abort();
    StringProcessor plain;
    char buffer[32];
    value.dumpto(plain, buffer, sizeof(buffer));
    if (Value::parse(plain.text).json() != text) std::abort();
    return 0;
}
