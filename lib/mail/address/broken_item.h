#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  Whether the mailbox reader refuses an item of a list for certain, told
 *  from the item's text up to the next stop character (span: the stop is
 *  not a character an item may hold outside a comment or quoted string)
 *  without reading it, so that a lenient list skips a broken item at no
 *  exception: an item without an at sign, and a plain one (no comment,
 *  quoted string or escape, one at sign) whose local part is empty, whose
 *  domain is neither a dotted name nor a literal that may hold a numeric
 *  address, or is a name of a label the host-name rules refuse, whose brackets do not match, or that is followed by
 * anything but the stop. False means only that the reader must decide.
 */
bool broken_mailbox(const char *text, size_t span);

// the same for an item of an address list, which may be a group: an item
// with a colon is left to the reader
bool broken_target(const char *text, size_t span);

}
