#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "resolver/spf/macro_expand.h"

namespace Zorvane::Dns::Spf2::Macro {

/**
 *  Literal text with macros: the copy of its text and the macros found in
 *  it with their offsets. Every character must be printable ASCII and
 *  every '%' must begin a valid macro. A plain value.
 */
class String
{
public:
    struct Placed
    {
        size_t offset;
        Expand expand;
    };

    /** the value of a macro letter (lower case), before its transformers */
    using Values = std::function<std::string(char letter)>;

private:
    std::string _text;
    std::vector<Placed> _macros;

public:
    String() = default;
    /** throws "non-printable character in macro" or what a macro throws */
    String(std::string_view text, bool explanation);
    virtual ~String() = default;

    const std::string &text() const { return _text; }
    const std::vector<Placed> &macros() const { return _macros; }

    /** the text with each macro replaced by its transformed value */
    std::string expand(const Values &values) const;

    /**
     *  The last characters of expand(), at most most of them: built from
     *  the right, so that macros left of them are never expanded and a
     *  hostile record costs no more than what is kept.
     */
    std::string tail(const Values &values, size_t most) const;
};

}
