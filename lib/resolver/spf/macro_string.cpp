#include "resolver/spf/macro_string.h"
#include <stdexcept>

namespace Zorvane::Dns::Spf2::Macro {

String::String(std::string_view text, bool explanation) : _text(text)
{
    for (size_t position = 0; position < text.size();) {
        char c = text[position];
        // printable in the C locale: bytes above 0x7F are not
        if (c < 0x21 || c > 0x7e) throw std::runtime_error("non-printable character in macro");
        if (c != '%') {
            ++position;
            continue;
        }
        Expand expand(text.substr(position), explanation);
        size_t size = expand.size();
        _macros.push_back({position, std::move(expand)});
        position += size;
    }
}

std::string String::expand(const Values &values) const
{
    std::string result;
    size_t literal = 0;
    for (const Placed &placed : _macros) {
        result.append(_text, literal, placed.offset - literal);
        const Expand &macro = placed.expand;
        result.append(macro.escape() ? std::string(macro.escaped()) : macro.transform(values(macro.letter())));
        literal = placed.offset + macro.size();
    }
    result.append(_text, literal);
    return result;
}

}
