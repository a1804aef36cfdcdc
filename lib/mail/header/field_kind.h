#pragma once
#include <cstddef>
#include <memory>

#include "mime/fields/header_field.h"

// all defined in fields/field_kind.cpp, atop the folder stack: parse_field builds every folder's classes
namespace Zorvane::Mime {

/**
 *  How the value of a field is read and written, chosen by the field's name
 *  (compared ignoring letter case over its whole length).
 */
enum class FieldKind {
    // any other name: the value is text, folded by a word wrapper
    text,
    // names beginning with "x-" and "subject": text written as RFC 2047 encoded words where needed
    freeText,
    contentId,
    contentType,
    contentDisposition,
    contentTransferEncoding,
    // "sender"
    mailbox,
    // "from", "resent-from"
    mailboxes,
    // "to", "cc", "bcc", "reply-to" and their "resent-" forms
    targets,
    authenticationResults,
    arcAuthenticationResults,
    arcMessageSignature,
    arcSeal,
    dkimSignature,
};

FieldKind field_kind(const char *name, size_t length);

// whether the kind has a class that parses the value
inline bool structured(FieldKind kind) { return kind != FieldKind::text && kind != FieldKind::freeText; }

// whether a signature covers the field's own bytes (an ARC seal covers the
// fields of its sets, a DKIM signature its own field): such a field read
// from a message is never rewritten by its class, which would change what
// was signed
inline bool signedField(FieldKind kind)
{
    return kind == FieldKind::arcAuthenticationResults || kind == FieldKind::arcMessageSignature ||
           kind == FieldKind::arcSeal || kind == FieldKind::dkimSignature;
}

// the name a content field is stored under by Header::set, or null for other kinds
const char *fixed_name(FieldKind kind);

// the value read by the kind's class (strict where the class has the flag);
// throws what the class throws; null for a kind without a class. The field
// may point into the text, which must outlive it.
std::unique_ptr<HeaderField> parse_field(FieldKind kind, const char *text, size_t length);

// the same, but null for a value the class refuses, told without a throw
// where the class can tell it (Authentication-Results; the other kinds a
// header's writer makes again are read without a throw where it writes them)
std::unique_ptr<HeaderField> read_field(FieldKind kind, const char *text, size_t length);

}
