#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Zorvane::Mime {

class Header;

/**
 *  The signature fields of one kind that a message gets checked when it
 *  holds more of them than the bound. Of DKIM-Signature fields, those whose
 *  d= aligns with the author's domain (the one From field's one address)
 *  come first: forwarders add theirs above the author's, and fifty of them
 *  must not push the author's own signature out of the check. The rest
 *  follow, each group from the top. Alignment is judged without the public
 *  suffix list: the same domain, or one below the other where the upper one
 *  is more than a top-level name. Each field's d= is read once, made when
 *  first needed; a value object.
 */
class CheckedSignatures
{
private:
    // the places of the lines checked, ascending
    std::vector<size_t> _checked;

public:
    /**
     *  positions: the places of the kind's lines, bottom-up (as HeaderIndex
     *  keeps them); byAuthor: the aligned ones first (DKIM-Signature).
     */
    CheckedSignatures(const Header &header, std::span<const uint32_t> positions, size_t bound, bool byAuthor);
    virtual ~CheckedSignatures() = default;

    /** whether the line at the place is one of those checked */
    bool checked(size_t position) const;
};

}
