/*
 * Reads the text of a TXT answer record as a DMARC policy record. Each constructor builds the
 * TxtRecord base first and then calls parse(). parse() strips white space, checks the version
 * prefix, splits the rest into name=value tags separated by semicolons and hands each pair to
 * assign(). assign() stores the tags it knows and ignores the others, "v" included. Either step
 * throws Mismatch when the text is no usable DMARC record, so a list built from an answer skips
 * it.
 */
#include "resolver/records/dmarc_record.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "resolver/jobs/exception.h"

namespace Zorvane::Dns {

namespace {

constexpr const char version[] = "v=DMARC1";
constexpr int maximumPercent = 100;

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string lower(std::string text)
{
    // The cast through unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

/** the position of the value among the words (case-insensitive), or -1 */
int keyword(const std::string &value, std::initializer_list<const char *> words)
{
    // Only the value is lowered, so the words must be given in lower case: "Reject" matches
    // "reject".
    const std::string wanted = lower(value);
    int index = 0;
    for (const char *word : words) {
        if (wanted == word) return index;
        ++index;
    }
    return -1;
}

/** the leading decimal number of the value, as the C library reads it, kept within int */
long number(const std::string &value)
{
    // Digits count up to the first non-digit, and text without digits gives 0: "30x" reads as 30,
    // "abc" as 0. The clamp then keeps the result within int.
    long result = std::strtol(value.c_str(), nullptr, 10);
    return std::clamp(result, long(INT_MIN), long(INT_MAX));
}

// The -1 of an unknown word becomes 0, which is unset; "Quarantine" is index 1 and gives 2, which
// is quarantine.
int policy(const std::string &value) { return keyword(value, {"none", "quarantine", "reject"}) + 1; }

}

DmarcRecord::DmarcRecord(const ns_msg *message, const Rdata &record) : TxtRecord(message, record) { parse(); }

DmarcRecord::DmarcRecord(const ns_msg *message, int index) : TxtRecord(message, index) { parse(); }

DmarcRecord::DmarcRecord(std::string text, uint32_t ttl) : TxtRecord(std::move(text), ttl) { parse(); }

void DmarcRecord::parse()
{
    std::string text(TxtRecord::text(), size());
    text.erase(std::remove_if(text.begin(), text.end(), space), text.end());
    // the version comes first and exactly so: anything else is not a DMARC record
    const size_t versionLength = sizeof version - 1;
    // With white space gone, the text must begin with "v=DMARC1" and either end there or go on
    // with ';': "v=DMARC1;p=none" passes, while "v=DMARC10;p=none" fails at the '0'.
    if (text.compare(0, versionLength, version) != 0 || (text.size() > versionLength && text[versionLength] != ';'))
        throw Mismatch(rrtype, rrtype);
    size_t position = 0;
    // Each turn takes the name up to the next '=' and the value up to the following ';' or the
    // end. "v=DMARC1;p=reject" gives ("v","DMARC1") and then ("p","reject"), where the second end
    // is clamped from npos to 17.
    while (position < text.size()) {
        size_t equals = text.find('=', position);
        if (equals == std::string::npos) break;
        size_t end = std::min(text.find(';', equals), text.size());
        assign(text.substr(position, equals - position), text.substr(equals + 1, end - equals - 1));
        position = end + 1;
    }
    // A record that never carried p= is still unset here and is rejected.
    if (_p == unset) throw Mismatch(rrtype, rrtype);
}

void DmarcRecord::assign(const std::string &name, const std::string &value)
{
    if (name == "adkim" || name == "aspf") {
        int alignment = keyword(value, {"s", "r"});
        if (alignment >= 0) (name == "adkim" ? _adkim : _aspf) = alignment;
    } else if (name == "fo") {
        int option = keyword(value, {"0", "1", "d", "s"});
        if (option >= 0) _fo = option;
    } else if (name == "p") {
        _p = policy(value);
        if (_p == unset) throw Mismatch(rrtype, rrtype);
    } else if (name == "pct") {
        long percent = number(value);
        // A negative or too large percent falls back to 100, while text without digits reads as 0
        // and stays 0.
        _pct = percent < 0 || percent > maximumPercent ? maximumPercent : int(percent);
    } else if (name == "rf") {
        if (keyword(value, {"afrf"}) == 0) _rf = 0;
    } else if (name == "ri") {
        _ri = int(number(value));
    } else if (name == "rua") {
        _rua = value;
    } else if (name == "ruf") {
        _ruf = value;
    } else if (name == "sp") {
        _sp = policy(value);
    }
}

}
