#include "mail/dkim/signature_check.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <strings.h>

#include "filter/base64_text.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonical_body.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/chars.h"
#include "mail/dkim/message_work.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/header.h"
#include "mail/header/object.h"
#include "mime/fields/capabilities.h"
#include "openssl/public_key.h"
#include "openssl/signature.h"

namespace Zorvane::Mime {

namespace {

// a time of more digits than this is no plausible moment (as the tag reader has it)
constexpr size_t timeDigits = 12;

bool blank(char c) { return DkimChars::space(c); }

std::string withoutBlanks(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), blank), text.end());
    return text;
}

/**
 *  A decimal number of digits only, throws for anything else. A value beyond
 *  64 bits throws too, unless it may stand for "more than any": a body
 *  length that large is only longer than the body.
 */
uint64_t number(const std::string &text, bool saturate = false)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), DkimChars::digit))
        throw std::runtime_error("not a number");
    uint64_t value = 0;
    if (DkimChars::decimal(text.data(), text.size(), value)) return value;
    if (!saturate) throw std::runtime_error("number is too large");
    return std::numeric_limits<uint64_t>::max();
}

/** t= and x=: seconds since 1970 of at most twelve digits */
uint64_t moment(const std::string &text)
{
    if (text.size() > timeDigits) throw std::runtime_error("time is too long");
    return number(text);
}

/** how often the h= list names the field */
size_t signs(const DkimSignature &signature, std::string_view name)
{
    const DkimHeaderFields &names = signature.fields();
    return size_t(std::count_if(names.begin(), names.end(), [name](std::string_view item) {
        return item.size() == name.size() && strncasecmp(item.data(), name.data(), name.size()) == 0;
    }));
}

/** the places of the fields a list selects that may be kept: as many as its names when they take no more than its text
 */
size_t keptPlaces(const DkimHeaderFields &names)
{
    size_t text = 0;
    for (std::string_view name : names) text += name.size() + 1;
    return names.size() * sizeof(uint32_t) <= text ? names.size() : 0;
}

/** each place the list selects, in its order: no more than the header has lines */
void eachSelected(const Header &header, const HeaderIndex &index, const DkimHeaderFields &names,
                  const std::function<void(uint32_t)> &each)
{
    ShrinkingHeader taken(header, index);
    const size_t lines = header.size();
    // a few names at a time, looked up side by side
    std::array<std::string_view, HeaderIndex::fetched> block;
    std::array<size_t, HeaderIndex::fetched> places{};
    size_t count = 0;
    for (size_t from = 0; from < names.size() && count < lines; from += block.size()) {
        const size_t size = std::min(block.size(), names.size() - from);
        for (size_t i = 0; i < size; ++i) block[i] = names[from + i];
        taken.takePlaces(std::span(block.data(), size), std::span(places.data(), size));
        for (size_t i = 0; i < size && count < lines; ++i) {
            if (places[i] == std::string::npos) continue;
            each(uint32_t(places[i]));
            ++count;
        }
    }
}

bool messageSignature(const DkimSignature &signature)
{
    static const Key arc("ARC-Message-Signature");
    return signature.key().same(arc);
}

}

const SignatureCheck::Decision &SignatureCheck::tags()
{
    if (!_tags) _tags = readTags();
    return *_tags;
}

const SignatureCheck::Decision &SignatureCheck::message()
{
    if (!_message) _message = readMessage();
    return *_message;
}

SignatureCheck::Decision SignatureCheck::readTags()
{
    try {
        if (!_signature.complete()) return {Status::permerror, "Not all parameters set in signature"};
        // ARC signatures carry no v=: only a DKIM-Signature has a version to check
        static const Key dkim("DKIM-Signature");
        if (_signature.key().same(dkim) && _signature.version() != "1")
            return {Status::permerror, "Unsupported signature version"};
        Algorithm algorithm(_signature.algorithm());
        // SHA-1 is broken for signatures: a forged message could carry one
        if (algorithm.value() == Algorithm::rsa_sha1) return {Status::permerror, "SHA-1 signatures are not accepted"};
        _digest = algorithm.digestName();
        return {};
    } catch (const std::exception &) {
        return {Status::permerror, "Unknown, caught exception"};
    }
}

SignatureCheck::Decision SignatureCheck::readMessage()
{
    try {
        Canonicalization canonicalization(_signature.canonicalization());
        Algorithm algorithm(_signature.algorithm());
        _bytes = Filter::base64_decoded(_signature.signature());
        const std::string bodyHash = withoutBlanks(_signature.hash());
        const size_t from = signs(_signature, "from");
        if (from == 0) return {Status::permerror, "From field not signed"};
        // the fields of the list found through the message's index: a check
        // costs what its list names, however many fields and signatures the
        // message holds
        MessageWork &work = MessageWork::of(_object);
        // the names of the list looked up together, in one walk of the header
        work.index().prepare(_signature.fields());
        ShrinkingHeader fields(_object.header(), work.index());
        // a From field above the signed one would be shown as the author
        if (fields.count("from") > from) return {Status::fail, "More From fields than signed"};
        // the seals sign the message signatures, never the other way round
        if (messageSignature(_signature) && signs(_signature, "arc-seal") > 0)
            return {Status::permerror, "ARC-Seal field signed"};
        if (!_signature.expiration().empty()) {
            uint64_t expiration = moment(_signature.expiration());
            if (!_signature.timestamp().empty() && expiration <= moment(_signature.timestamp()))
                return {Status::permerror, "Expiration not after timestamp"};
            if (expiration < uint64_t(std::time(nullptr))) return {Status::permerror, "Signature expired"};
        }
        // the fields in the order signed, by their place in the header; no
        // more can be selected than the header has lines. Walked for the key
        // of the digest and kept for the hash when the places take no more
        // than the list's own text, else walked once more
        const MessageWork::Walk selected = [&](const std::function<void(uint32_t)> &each) {
            eachSelected(_object.header(), work.index(), _signature.fields(), each);
        };
        // the body is canonicalized and hashed once per message for each form,
        // algorithm and length, whatever the number of signatures
        const bool relaxed = !canonicalization.bodySimple;
        const std::string &body = work.body(relaxed);
        size_t count = body.size();
        if (!_signature.length().empty()) {
            // l= covers exactly that many canonical bytes; a length beyond the body cannot have been signed
            uint64_t length = number(_signature.length(), true);
            if (length > body.size()) return {Status::fail, "Body length exceeds the body"};
            count = size_t(length);
        }
        _partial = count < body.size();
        if (work.hash(relaxed, algorithm, count) != bodyHash) return {Status::fail, "Body hash does not match"};
        CanonicalizedHeader own(Capabilities::utf8(), canonicalization.headerSimple);
        if (!own.addSignature(_object.header(), work.index(), _signature))
            return {Status::fail, "Could not find original signature in mime"};
        _own = std::move(own).text();
        // each field is canonicalized once per form, and the fields a
        // signature selects hashed once for every signature that selects them
        _fields = work.fields(!canonicalization.headerSimple, algorithm, selected, keptPlaces(_signature.fields()));
        return {};
    } catch (const std::exception &) {
        return {Status::permerror, "Unknown, caught exception"};
    }
}

bool SignatureCheck::verify(const OpenSSL::PublicKey &key) const
{
    OpenSSL::Signature check(key.key(), _digest, _bytes);
    return check.verify(_fields, _own.data(), _own.size());
}

}
