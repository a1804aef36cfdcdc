/*
 * Holds a macro-string whose macros are parsed once at construction, and expands it against a
 * letter lookup either whole or only its last characters. tail walks the macros from the right and
 * asks each one for no more than the characters still missing.
 */
#include "resolver/spf/macro_string.h"

#include <stdexcept>

namespace Zorvane::Dns::Spf2::Macro {

namespace {

// the expansion of the macro, at least its last most characters
std::string expanded(const Expand &macro, const String::Values &values, size_t most = std::string::npos)
{
    return macro.escape() ? std::string(macro.escaped()) : macro.transform(values(macro.letter()), most);
}

}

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
        // The macro's size moves past its closing brace, and a '%' that begins no valid macro
        // throws from Expand.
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
        result.append(expanded(placed.expand, values));
        literal = placed.offset + placed.expand.size();
    }
    result.append(_text, literal);
    return result;
}

std::string String::tail(const Values &values, size_t most) const
{
    // pieces from the right end leftwards, until they hold enough
    std::vector<std::string> pieces;
    size_t held = 0;
    auto hold = [&pieces, &held](std::string piece) {
        held += piece.size();
        pieces.push_back(std::move(piece));
    };
    size_t end = _text.size();
    for (size_t index = _macros.size(); index-- > 0 && held < most;) {
        const Placed &placed = _macros[index];
        size_t after = placed.offset + placed.expand.size();
        hold(_text.substr(after, end - after));
        // For "%{d}.x" with most 4 and d "example.org", the literal ".x" holds 2 characters, the
        // macro is asked for 2 and gives "rg", and the result is "rg.x".
        if (held < most) hold(expanded(placed.expand, values, most - held));
        end = placed.offset;
    }
    if (held < most) hold(_text.substr(0, end));
    std::string result;
    result.reserve(held);
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) result.append(*piece);
    // A literal piece or the escaping of an upper-case macro can hold more than asked for, so the
    // front is cut back to most.
    if (result.size() > most) result.erase(0, result.size() - most);
    return result;
}

}
