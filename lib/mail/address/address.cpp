/*
 * Reads, builds, compares and writes e-mail addresses. Reading fills the local part, requires an
 * "@", fills the domain part and converts the host; initialize then builds the UTF-8 form. Measure
 * runs the same checks on parts kept by the thread, without converting or keeping a host. The
 * international flag decides at encode time whether an ASCII form is made for a writer without
 * 8-bit support.
 */
#include "mail/address/address.h"

#include <climits>
#include <cstring>
#include <stdexcept>

#include <strings.h>

#include "filter/encoded_mime_word.h"
#include "mime/fields/formatting.h"

namespace Zorvane::Mime {

namespace {

// a host name is checked by the STD3 rules, a literal is not
Dns::Hostname hostOf(const DomainPart &domain) { return Dns::Hostname(domain.domain().c_str(), !domain.literal()); }

bool differ(const Dns::Hostname &host)
{
    // a host past the message's budget of libidn's work whose text is not ASCII has no ASCII form to be written as
    if (host.unconverted()) return host.ascii() == nullptr;
    // A shared host, or one lacking either form, counts as not differing; otherwise the two forms
    // are compared ignoring case.
    if (host.shared() || !host.unicode() || !host.ascii()) return false;
    return strcasecmp(host.unicode(), host.ascii()) != 0;
}

std::string quoted(const std::string &text)
{
    std::string result = "\"";
    for (char c : text) {
        // Backslash and double quote are escaped, so a"b becomes "a\"b".
        if (c == '\\' || c == '"') result += '\\';
        result += c;
    }
    return result + '"';
}

std::string textOf(const char *text) { return text ? text : ""; }

}

Address::Address(const char *text, size_t length, bool strict)
{
    Fault fault;
    read(text, length, fault);
    fault.raise();
    size_t used = consumed();
    // Leftover text is refused only when strict, and only after any reading fault has already been
    // raised.
    if (strict && used < length)
        throw std::runtime_error("trailing bytes after email address: " + std::string(text + used, length - used));
}

Address::Address(const char *text, size_t length, Fault &fault) { read(text, length, fault); }

void Address::read(const char *text, size_t length, Fault &fault)
{
    _local.read(text, length, fault);
    if (fault) return;
    const size_t at = _local.consumed();
    // The at sign must follow the local part directly; text that ends there faults as well.
    if (at >= length || text[at] != '@') return fault.text("missing @");
    _domain.read(text + at + 1, length - at - 1, fault);
    if (fault) return;
    // a host name is checked by the STD3 rules, a literal is not
    const char *refused = nullptr;
    // A refusal comes back through the out parameter instead of a throw and is turned into an IDN
    // fault.
    _host = Dns::Hostname(_domain.domain().c_str(), !_domain.literal(), refused);
    if (refused != nullptr) return fault.idn(refused);
    _international = differ(_host);
    initialize();
}

size_t Address::measure(const char *text, size_t length, Fault &fault)
{
    // kept by the thread and emptied for each address, so that a list's millions of items make no string each
    thread_local LocalPart local;
    thread_local DomainPart domain;
    // Cleared first, because the previous call on this thread left its parts in them.
    local.clear();
    domain.clear();
    local.read(text, length, fault);
    if (fault) return 0;
    const size_t at = local.consumed();
    if (at >= length || text[at] != '@') {
        fault.text("missing @");
        return 0;
    }
    domain.read(text + at + 1, length - at - 1, fault);
    if (fault) return 0;
    if (const char *refused = Dns::Hostname::refusal(domain.domain().c_str(), !domain.literal())) {
        fault.idn(refused);
        return 0;
    }
    // Counted like consumed(): the local part, the at sign and the domain part.
    return at + 1 + domain.consumed();
}

Address::Address(LocalPart local, DomainPart domain)
    : _local(std::move(local)), _domain(std::move(domain)), _host(hostOf(_domain)), _international(differ(_host))
{
    initialize();
}

Address::Address(LocalPart local, Dns::Hostname host)
    : _local(std::move(local)),
      _domain(host.unicode() ? host.unicode() : "", host.unicode() ? std::strlen(host.unicode()) : 0),
      _host(std::move(host)), _international(differ(_host))
{
    initialize();
}

void Address::initialize()
{
    const std::string &local = _local.value();
    Formatting formatting(local.data(), local.size());
    // A non-ASCII local part makes the address international even when the host needs no
    // conversion.
    if (!formatting.ascii()) _international = true;
    // A dot-atom is kept as it is; anything else, such as john smith, is quoted.
    _utf8 = formatting.dottedatom() ? local : quoted(local);
    _utf8 += '@';
    _utf8 += textOf(_host.unicode());
}

std::string Address::ascii() const
{
    if (!_international) return {};
    const std::string &local = _local.value();
    Formatting formatting(local.data(), local.size());
    std::string written;
    if (!formatting.ascii()) {
        // A non-ASCII local part is written as one encoded MIME word of the phrase kind.
        Filter::EncodedMimeWord word(local.data(), local.size(), INT_MAX, Filter::MimeHeaderEncoding::phrase);
        written = word.text();
    } else {
        written = formatting.dottedatom() ? local : quoted(local);
    }
    return written + '@' + textOf(_host.needAscii());
}

bool Address::operator==(const Address &other) const
{
    const std::string &a = _local.value(), &b = other._local.value();
    // Local parts must match in length and then byte by byte ignoring case; the hosts decide the
    // rest.
    if (a.size() != b.size() || strncasecmp(a.data(), b.data(), a.size()) != 0) return false;
    return _host.same(other._host);
}

size_t Address::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    // The ASCII form replaces the UTF-8 one only for an international address and a writer without
    // 8-bit support; an empty ASCII form falls back to UTF-8.
    if (_international && !capabilities.eightbit) {
        const std::string ascii = this->ascii();
        // made for this call: the result must copy it
        if (!ascii.empty()) return result->append(ascii.data(), ascii.size(), false);
    }
    return result->append(_utf8.data(), _utf8.size(), persistent);
}

bool Address::encodable(const Capabilities &capabilities) const
{
    // Without 8-bit support, the local part must have no 8-bit bytes, and the host must have an
    // ASCII form or no Unicode one.
    return capabilities.eightbit || (!_local.eightbit() && (_host.ascii() != nullptr || _host.unicode() == nullptr));
}

}
