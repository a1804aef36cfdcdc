/*
 * Picks the header fields an ARC-Message-Signature covers by a case-insensitive name match against
 * a fixed list plus DKIM-Signature, and feeds them to the canonicalizer from the last line up,
 * reporting whether a From was among them. partial_signature spaces base64 text at fixed widths
 * for the b= tag.
 */
#include "mail/arc/signed_fields.h"

#include <array>

#include <strings.h>

#include "mail/dkim/canonicalized_header.h"
#include "mail/header/header.h"

namespace Zorvane::Mime {

namespace {

// the names the signer covers, besides DKIM-Signature
constexpr std::array<const char *, 28> extraHeaders{"from",
                                                    "sender",
                                                    "reply-to",
                                                    "subject",
                                                    "date",
                                                    "message-id",
                                                    "to",
                                                    "cc",
                                                    "mime-version",
                                                    "content-type",
                                                    "content-transfer-encoding",
                                                    "content-id",
                                                    "content-description",
                                                    "resent-date",
                                                    "resent-from",
                                                    "resent-sender",
                                                    "resent-to",
                                                    "resent-cc",
                                                    "resent-message-id",
                                                    "in-reply-to",
                                                    "references",
                                                    "list-id",
                                                    "list-help",
                                                    "list-unsubscribe",
                                                    "list-subscribe",
                                                    "list-post",
                                                    "list-owner",
                                                    "list-archive"};

bool named(const Line &line, const char *name)
{
    std::string_view key = line.key().view();
    // Lengths are compared first because strncasecmp stops at the key's size: without it a key
    // "reply" would match "reply-to" over its own five characters.
    return key.size() == std::char_traits<char>::length(name) && strncasecmp(key.data(), name, key.size()) == 0;
}

bool covered(const Line &line)
{
    if (named(line, "dkim-signature")) return true;
    for (const char *name : extraHeaders)
        if (named(line, name)) return true;
    return false;
}

// the first fold after this many characters, then after every so many more
constexpr size_t firstPiece = 72;
constexpr size_t nextPiece = 74;

}

bool add_signed_fields(CanonicalizedHeader &canonical, const Header &header)
{
    bool from = false;
    const auto &lines = header.lines();
    for (size_t i = lines.size(); i-- > 0;) {
        if (!covered(lines[i])) continue;
        canonical.add(lines[i]);
        from = from || named(lines[i], "from");
    }
    return from;
}

std::string partial_signature(const std::string &base64)
{
    std::string out;
    // Reserves room for every space: 200 characters need one after 72 and one after 146, within
    // 200/74+1 = 3.
    out.reserve(base64.size() + base64.size() / nextPiece + 1);
    size_t at = 0, piece = firstPiece;
    while (at < base64.size()) {
        if (at > 0) out += ' ';
        // append clamps the last piece to what is left: 150 characters become 72, a space, 74, a
        // space and 4.
        out.append(base64, at, piece);
        at += piece;
        piece = nextPiece;
    }
    return out;
}

}
