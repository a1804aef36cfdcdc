/*
 * Maps a header field's name to a FieldKind and builds the object that reads a value of that kind.
 * field_kind sends any name starting with "x-" to freeText and gives up on names longer than every
 * table entry. Other names are found by a binary search of a table sorted by name, compared
 * without regard to letter case; any name not found is plain text. fixed_name gives the canonical
 * spelling of the four content fields. parse_field builds the class for a structured kind, and
 * read_field does the same but returns null when an Authentication-Results value is refused,
 * instead of relying on a throw.
 */
#include "mail/header/field_kind.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <strings.h>

#include "mail/address/mailbox.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/signature.h"
#include "mail/results/arc_authentication_results.h"
#include "mail/results/authentication_results.h"
#include "mime/fields/content_disposition.h"
#include "mime/fields/content_id.h"
#include "mime/fields/content_transfer_encoding.h"
#include "mime/fields/content_type.h"

namespace Zorvane::Mime {

namespace {

// One table entry, its name in lowercase; several names share a kind, such as all address list
// fields mapping to targets.
struct Row
{
    std::string_view name;
    FieldKind kind;
};

// sorted by name, so that a lookup is a binary search
constexpr std::array<Row, 21> rows{{
    {"arc-authentication-results", FieldKind::arcAuthenticationResults},
    {"arc-message-signature", FieldKind::arcMessageSignature},
    {"arc-seal", FieldKind::arcSeal},
    {"authentication-results", FieldKind::authenticationResults},
    {"bcc", FieldKind::targets},
    {"cc", FieldKind::targets},
    {"content-disposition", FieldKind::contentDisposition},
    {"content-id", FieldKind::contentId},
    {"content-transfer-encoding", FieldKind::contentTransferEncoding},
    {"content-type", FieldKind::contentType},
    {"dkim-signature", FieldKind::dkimSignature},
    {"from", FieldKind::mailboxes},
    {"reply-to", FieldKind::targets},
    {"resent-bcc", FieldKind::targets},
    {"resent-cc", FieldKind::targets},
    {"resent-from", FieldKind::mailboxes},
    {"resent-reply-to", FieldKind::targets},
    {"resent-to", FieldKind::targets},
    {"sender", FieldKind::mailbox},
    {"subject", FieldKind::freeText},
    {"to", FieldKind::targets},
}};

// The sort is checked on bytes while lookups fold case, which agree only because every entry is
// lowercase; an entry added out of order or with capitals fails to build here rather than being
// missed by the search.
static_assert(std::is_sorted(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.name < b.name; }));

// the longest name of the table
constexpr size_t longestName = 26;

// The early length cutoff in field_kind relies on this, so a longer name added to the table must
// raise longestName; "arc-authentication-results" is the 26 today.
static_assert(std::all_of(rows.begin(), rows.end(), [](const Row &row) { return row.name.size() <= longestName; }));

// Reads only the first length bytes of name, so it need not be NUL-terminated. It folds case over
// the shorter length, then the shorter string orders first: "cc" against "CCX" matches on two
// bytes, and 2 < 3 gives -1.
int compareFolded(std::string_view row, const char *name, size_t length)
{
    int order = strncasecmp(row.data(), name, std::min(row.size(), length));
    if (order != 0) return order;
    return row.size() < length ? -1 : row.size() > length ? 1 : 0;
}

}

// Binary search over [low, high) of 21 rows; "to" goes from middle 10 "dkim-signature" to 16
// "resent-reply-to" to 19 "subject", each sorting lower, then matches row 20 and returns targets.
FieldKind field_kind(const char *name, size_t length)
{
    // Checked before the table, so every extension name gets freeText; only the x is case-folded,
    // and "X-" alone of length 2 qualifies.
    if (length >= 2 && (name[0] == 'x' || name[0] == 'X') && name[1] == '-') return FieldKind::freeText;
    if (length > longestName) return FieldKind::text;
    size_t low = 0, high = rows.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        int order = compareFolded(rows[middle].name, name, length);
        if (order == 0) return rows[middle].kind;
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    // A name absent from the table, compared across its whole length, is plain text.
    return FieldKind::text;
}

// Header::set stores a parsed content field under this spelling; every other kind gets null and
// keeps the caller's name.
const char *fixed_name(FieldKind kind)
{
    switch (kind) {
    case FieldKind::contentId: return "Content-ID";
    case FieldKind::contentType: return "Content-Type";
    case FieldKind::contentDisposition: return "Content-Disposition";
    case FieldKind::contentTransferEncoding: return "Content-Transfer-Encoding";
    default: return nullptr;
    }
}

// text and freeText reach default and give null. The trailing true is the flag the declaration
// calls strict; the three content classes without it take only the text.
std::unique_ptr<HeaderField> parse_field(FieldKind kind, const char *text, size_t length)
{
    switch (kind) {
    case FieldKind::contentId: return std::make_unique<ContentID>(text, length);
    case FieldKind::contentType: return std::make_unique<ContentType>(text, length, true);
    case FieldKind::contentDisposition: return std::make_unique<ContentDisposition>(text, length);
    case FieldKind::contentTransferEncoding: return std::make_unique<ContentTransferEncoding>(text, length);
    case FieldKind::mailbox: return std::make_unique<Mailbox>(text, length, true);
    case FieldKind::mailboxes: return std::make_unique<Mailboxes>(text, length, true);
    case FieldKind::targets: return std::make_unique<Targets>(text, length, true);
    case FieldKind::authenticationResults: return std::make_unique<AuthenticationResults>(text, length, true);
    case FieldKind::arcAuthenticationResults: return std::make_unique<ArcAuthenticationResults>(text, length, true);
    case FieldKind::arcMessageSignature: return std::make_unique<ArcMessageSignature>(text, length, true);
    case FieldKind::arcSeal: return std::make_unique<ArcSealSignature>(text, length, true);
    case FieldKind::dkimSignature: return std::make_unique<DkimSignature>(text, length, true, false);
    default: return nullptr;
    }
}

std::unique_ptr<HeaderField> read_field(FieldKind kind, const char *text, size_t length)
{
    // Only Authentication-Results is built through the constructor that reports a refusal through
    // refused; other kinds can still throw from parse_field.
    if (kind != FieldKind::authenticationResults) return parse_field(kind, text, length);
    const char *refused = nullptr;
    auto field = std::make_unique<AuthenticationResults>(text, length, true, refused);
    // A refused value yields no field at all, not a partly read one.
    if (refused != nullptr) return nullptr;
    return field;
}

}
