#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "resolver/spf/term.h"

namespace Zorvane::Dns::Spf2::Record {

/**
 *  The terms of one record text (what follows "v=spf1"): the mechanisms
 *  in record order, the redirect and exp modifiers. Terms are separated by
 *  spaces; any other control character, a bad term, a second redirect or
 *  a second exp throws the standard runtime error: no partial record is
 *  ever evaluated. A plain value.
 */
class Terms
{
private:
    std::vector<Term> _mechanisms;
    std::optional<Term> _redirect;
    std::optional<Term> _exp;

    void add(Term term);

public:
    Terms(const char *text, size_t length);
    virtual ~Terms() = default;

    const std::vector<Term> &mechanisms() const { return _mechanisms; }
    const std::optional<Term> &redirect() const { return _redirect; }
    const std::optional<Term> &exp() const { return _exp; }
};

}
