#include "resolver/spf/target_domain.h"

#include <stdexcept>

namespace Zorvane::Dns::Spf2::Domain {

namespace {

bool alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool topLabel(std::string_view label)
{
    if (label.empty()) return false;
    bool letters = false, hyphens = false;
    for (char c : label) {
        if (c == '-') hyphens = true;
        else if (!alphanumeric(c)) return false;
        letters = letters || letter(c);
    }
    if (hyphens && (label.front() == '-' || label.back() == '-')) return false;
    return letters || hyphens;
}

}

bool Spec::topLabelEnd(std::string_view text)
{
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    size_t dot = text.rfind('.');
    return dot != std::string_view::npos && topLabel(text.substr(dot + 1));
}

Spec::Spec(std::string_view text) : _string(text, false)
{
    const auto &macros = _string.macros();
    size_t afterMacro = macros.empty() ? 0 : macros.back().offset + macros.back().expand.size();
    bool macroEnd = !macros.empty() && afterMacro == text.size();
    // the top label must stand after the last macro: a dot inside a macro's braces ends nothing
    bool labelEnd = topLabelEnd(text.substr(afterMacro));
    if (!macroEnd && !labelEnd) throw std::runtime_error("no end-marker for domain");
}

std::string Spec::expand(const Macro::String::Values &values) const
{
    // Removing labels from the left until the name fits leaves what follows
    // the first dot among its last longest + 1 characters: only those are built.
    std::string name = _string.tail(values, longest + 1);
    if (name.size() <= longest) return name;
    size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}
