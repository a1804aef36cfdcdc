/*
 * Splits a record's term text on spaces and sorts the parsed terms into mechanisms and the two
 * known modifiers.
 */
#include "resolver/spf/terms.h"

#include <stdexcept>

namespace Zorvane::Dns::Spf2::Record {

Terms::Terms(const char *text, size_t length)
{
    std::string_view record(text, length);
    for (char c : record)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw std::runtime_error("control character in record");
    size_t position = 0;
    while (position < record.size()) {
        // Runs of spaces are skipped, so "a  mx" gives two terms.
        if (record[position] == ' ') {
            ++position;
            continue;
        }
        size_t end = record.find(' ', position);
        if (end == std::string_view::npos) end = record.size();
        add(Term(record.substr(position, end - position)));
        position = end;
    }
}

void Terms::add(Term term)
{
    switch (term.kind()) {
    case Redirect:
        if (_redirect) throw std::runtime_error("more than one redirect");
        _redirect.emplace(std::move(term));
        return;
    case Exp:
        if (_exp) throw std::runtime_error("more than one exp");
        _exp.emplace(std::move(term));
        return;
    // Unknown modifiers are validated by Term and then dropped.
    case Unknown: return;
    default: _mechanisms.push_back(std::move(term));
    }
}

}
