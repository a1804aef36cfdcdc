#pragma once
#include <string>
#include <string_view>

#include "resolver/spf/macro_string.h"

namespace Zorvane::Dns::Spf2::Domain {

/**
 *  The target domain of a term: a macro-string that ends in a macro or in a
 *  top label ("." label, optionally "." again), where a top label holds a
 *  letter, or a hyphen between letters or digits. A plain value.
 */
class Spec
{
private:
    Macro::String _string;

public:
    /** the longest name a query may carry; longer expansions lose labels on the left */
    static constexpr size_t longest = 253;

    /** throws "no end-marker for domain" or what the macro-string throws */
    explicit Spec(std::string_view text);
    virtual ~Spec() = default;

    const Macro::String &string() const { return _string; }

    /** the expanded name, cut from the left by whole labels to at most 253 characters */
    std::string expand(const Macro::String::Values &values) const;

    /** whether the text ends in a top label */
    static bool topLabelEnd(std::string_view text);
};

}
