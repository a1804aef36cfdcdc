#include "bench/mail/sweep.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "bench/mail/hostile.h"
#include "bench/mail/in_child.h"
#include "bench/support/isolated_rate.h"
#include "filter/result.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/header/object.h"
#include "mail/multipart/multipart.h"
#include "resolver/jobs/exception.h"
#include "resolver/records/dkim_record.h"

using namespace Zorvane;

namespace Bench {

namespace {

// the goal for any message: CPU seconds, and memory as a multiple of its size
constexpr double cpuGoal = 2.0;
constexpr double memoryGoal = 8.0;
// a row that ran this long is stopped: it is far beyond the goal anyway
constexpr rlim_t cpuCeiling = 120;

const std::string body = "Hi.\r\n";
const std::string signed_ = "a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; bh=AAAA; b=AAAA";
const std::string seal = "ARC-Seal: i=1; a=rsa-sha256; cv=none; d=example.com; s=sel; t=1; b=AAAA\r\n";
const std::string messageSignature = "ARC-Message-Signature: i=1; " + signed_ + "; h=from\r\n";
const std::string arcResults = "ARC-Authentication-Results: i=1; mx.example.com; none\r\n";
const std::string dkim = "DKIM-Signature: v=1; " + signed_ + "; h=from:to:cc\r\n";

/** one short pattern: appended once (lead), then unit(i) for i = 0, 1, ... up to the size */
struct Pattern
{
    const char *name;
    std::string lead;
    std::function<std::string(size_t)> unit;
    // when set, the whole message of about the size, made at once: for shapes
    // of two parts that grow together, such as a list and the fields it names
    std::function<std::string(size_t)> whole = nullptr;
};

/** what is done with a message of a row, given up to it: a count that depends on all of it */
using Receiver = std::function<size_t(std::string &&, const Dns::DkimRecords &)>;

/** a field of the sweep: the message before and after the patterns, and the patterns */
struct Field
{
    const char *name;
    std::string head;
    std::string tail;
    std::vector<Pattern> patterns;
    // null: what a receiver does (receive() of hostile.h)
    Receiver receiver = nullptr;
    // the receiver writes the header: its count is the bytes written, held to the goal too
    bool writes = false;
};

Pattern fixed(const char *name, std::string unit)
{
    return {name, "", [unit](size_t) { return unit; }};
}

Pattern counted(const char *name, std::function<std::string(const std::string &)> unit)
{
    return {name, "", [unit](size_t i) { return unit(std::to_string(i)); }};
}

// a name of some 60 characters that no other unit repeats
std::string longName(const std::string &count) { return std::string(56, 'n') + count; }

// the common tail: white space, folds, bare CR and LF
std::vector<Pattern> blanks(std::vector<Pattern> patterns)
{
    patterns.push_back(fixed("white space", " \t"));
    patterns.push_back(fixed("folds", "\r\n "));
    patterns.push_back(fixed("bare CR", "\r"));
    patterns.push_back(fixed("bare LF", "\n"));
    return patterns;
}

std::vector<Pattern> tagPatterns()
{
    return blanks({
        counted("valid tag, distinct names", [](const std::string &i) { return "; x" + i + "=1"; }),
        fixed("empty tag", ";"),
        fixed("tag without a name", ";=1"),
        fixed("name not a letter", ";1"),
        fixed("tag without =", ";x"),
        fixed("value with a control byte", ";y=\x01"),
        fixed("broken h=", ";h=:"),
        fixed("broken z=", ";z=:"),
        {"z= items", "; z=", [](size_t) { return std::string("a:b|"); }},
        {"z= empty items", "; z=a:b", [](size_t) { return std::string("|"); }},
        {"z= broken quoted character", "; z=a:b", [](size_t) { return std::string("|a:=x"); }},
        counted("long distinct names", [](const std::string &i) { return "; x" + longName(i) + "=1"; }),
    });
}

std::vector<Pattern> resultPatterns()
{
    return blanks({
        fixed("valid result", "; dkim=pass"),
        fixed("empty result", ";"),
        fixed("result without a method", "; =pass"),
        fixed("result without =", "; dkim"),
        fixed("method ending in -", "; dkim-=pass"),
        fixed("version without digits", "; dkim/=pass"),
        fixed("version out of range", "; dkim/99999999999=pass"),
        fixed("reason without a value", "; dkim=pass reason="),
        counted("long distinct methods", [](const std::string &i) { return "; m" + longName(i) + "=pass"; }),
    });
}

std::vector<Pattern> propertyPatterns()
{
    return blanks({
        fixed("valid property", " header.b=abcdefgh"),
        fixed("junk word", " x"),
        fixed("property without a name", " header.=a"),
        fixed("property without a value", " header.b="),
        fixed("property without a dot", " header=a"),
        fixed("value not parsable", " header.b=a:b"),
        fixed("address of an undotted domain", " smtp.mailfrom=a@b"),
        fixed("quoted local part, no at sign", " smtp.mailfrom=\"a\"b"),
        counted("long distinct names", [](const std::string &i) { return " p" + longName(i) + ".q=v"; }),
    });
}

std::vector<Pattern> addressPatterns()
{
    return blanks({
        fixed("valid mailbox", "a@example.com, "),
        fixed("mailbox with a name", "\"A\" <a@example.com>, "),
        fixed("empty item", ","),
        fixed("no at sign", "a, "),
        fixed("empty domain", "a@, "),
        fixed("empty local part", "@example.com, "),
        fixed("dot before the at sign", "a.@example.com, "),
        fixed("unmatched bracket", "<a@example.com, "),
        fixed("text after the address", "a@example.com b, "),
        fixed("broken domain literal", "a@[x], "),
        fixed("quoted local part, empty domain", "\"a b\"@, "),
        fixed("domain starting with a dot", "a@.example.com, "),
        fixed("comment after the at sign", "a@(c), "),
        fixed("quoted string after the at sign", "a@\"b\", "),
        fixed("two at signs", "a@b@c, "),
        fixed("literal of no address", "a@[1.2.3.999], "),
        fixed("host IDNA refuses", "a@-b.example, "),
        fixed("name in a charset no converter knows", "=?x-unknown?q?a?= <a@example.com>, "),
        fixed("encoded word as the local part", "=?utf-8?q?a?=@example.com, "),
        fixed("groups followed by a comment", "g: a@example.com; (c) , "),
        fixed("empty groups followed by a comment", "undisclosed-recipients: ; (none), "),
        fixed("groups followed by junk", "g: a@example.com;x, "),
        counted("long distinct names",
                [](const std::string &i) { return "a" + longName(i) + "@d" + i + ".example.com, "; }),
    });
}

/** a DKIM-Signature field whose h= names more distinct fields than the header index looks up by walks */
std::string namingMany()
{
    std::string names = "from";
    for (int i = 0; i < 100; ++i) names += ":n" + std::to_string(i);
    return "DKIM-Signature: v=1; " + signed_ + "; h=" + names + "\r\n";
}

std::vector<Pattern> headerPatterns()
{
    return {
        fixed("empty fields", "X:\r\n"),
        counted("distinct names", [](const std::string &i) { return "X-" + i + ": v\r\n"; }),
        fixed("lines without a colon", "abc\r\n"),
        fixed("continuation lines", " x\r\n"),
        fixed("fields ending in a bare CR", "X:\r"),
        fixed("fields ending in a bare LF", "X:\n"),
        {"fields ending in a bare LF, h= of 100 names", namingMany(), [](size_t) { return std::string("X:\n"); }},
        fixed("From fields", "From: a@example.com\r\n"),
        fixed("DKIM-Signature fields", dkim),
        fixed("ARC-Seal fields", seal),
        fixed("broken DKIM-Signature fields", "DKIM-Signature: x\r\n"),
        fixed("broken Authentication-Results fields", "Authentication-Results: ;\r\n"),
        fixed("broken ARC-Seal fields", "ARC-Seal: ;\r\n"),
        fixed("broken ARC-Authentication-Results fields", "ARC-Authentication-Results: i=(\r\n"),
        fixed("From fields of an unfinished comment", "From: a@example.com (\r\n"),
        fixed("From fields of an unfinished quoted string", "From: \"A <a@example.com>\r\n"),
        fixed("Authentication-Results fields of an unfinished comment",
              "Authentication-Results: mx.example.com; dkim=pass (\r\n"),
        fixed("Authentication-Results fields of an unfinished quoted string",
              "Authentication-Results: mx.example.com; dkim=pass header.b=\"a\r\n"),
        counted("long distinct names", [](const std::string &i) { return "X" + longName(i) + ": v\r\n"; }),
    };
}

std::vector<Pattern> bodyPatterns()
{
    return {
        fixed("text lines", "Hello world\r\n"),
        fixed("empty lines", "\r\n"),
        fixed("white space", " \t"),
        fixed("lines of white space", " \t\r\n"),
        fixed("bare CR", "\r"),
        fixed("bare LF", "\n"),
        fixed("one long line", "a"),
    };
}

/** the i-th of 100 charset names iconv knows, the first 8 the common ones of mail */
std::string charsetOf(size_t i)
{
    static const char *const common[] = {"utf-8",  "iso-8859-1", "iso-8859-2",   "windows-1252",
                                         "koi8-r", "iso-8859-5", "windows-1251", "iso-8859-15"};
    static const int ibm[] = {367,  437,  775,  813,  819,  848,  850,  851,  852,  855,  856,  857,  858,
                              860,  861,  862,  863,  864,  865,  866,  868,  869,  874,  891,  901,  902,
                              903,  904,  912,  915,  916,  920,  921,  922,  932,  943,  1004, 1008, 1046,
                              1089, 1124, 1129, 1133, 1161, 1162, 1163, 1167, 4909, 5347, 9066, 9448};
    static const char *const others[] = {
        "koi8-u",   "koi8-ru",   "koi8-t",      "mac-centraleurope", "mac-cyrillic", "mac-is",
        "mac-sami", "mac-uk",    "macintosh",   "macukrainian",      "us-ascii",     "tis-620",
        "viscii",   "armscii-8", "georgian-ps", "georgian-academy",  "pt154",        "rk1048",
        "cp737",    "cp1125",    "hp-roman8"};
    constexpr size_t isoOthers[] = {3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 16};
    constexpr size_t windowsOthers[] = {1250, 1253, 1254, 1255, 1256, 1257, 1258};
    if (i < std::size(common)) return common[i];
    i -= std::size(common);
    if (i < std::size(ibm)) return "ibm" + std::to_string(ibm[i]);
    i -= std::size(ibm);
    if (i < std::size(isoOthers)) return "iso-8859-" + std::to_string(isoOthers[i]);
    i -= std::size(isoOthers);
    if (i < std::size(windowsOthers)) return "windows-" + std::to_string(windowsOthers[i]);
    i -= std::size(windowsOthers);
    return others[i % std::size(others)];
}

/** names of encoded words whose charsets rotate through the first n of charsetOf() */
Pattern rotatingCharsets(const char *name, size_t charsets)
{
    return {name, "", [charsets](size_t i) { return "=?" + charsetOf(i % charsets) + "?q?=E4?= <a@example.com>, "; }};
}

/** extended parameter values whose charsets rotate through 100 */
Pattern parametersInCharsets()
{
    return {"extended values in 100 charsets in turn", "",
            [](size_t i) { return "; p" + std::to_string(i) + "*=" + charsetOf(i % 100) + "''%E4"; }};
}

// A header of DKIM signatures whose b= differ, most of them never reported: the b= of each is kept in one
// growing block, which the kernel must remap whatever its size

Pattern distinctSignatures()
{
    return counted("DKIM-Signature fields of distinct 400-byte b=", [](const std::string &i) {
        return "DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; bh=AAAA; h=from; b=" + i +
               std::string(400, 'B') + "\r\n";
    });
}

// Rows of text the check hands to another library (libidn, iconv, OpenSSL's base64), and of what it keeps per item
// of such text: each one address, each field made of one pattern
std::vector<Field> libraryFields()
{
    const std::string from = "From: a@example.com\r\n";
    const std::string end = "\r\n\r\n" + body;
    const std::vector<Pattern> domains = {
        fixed("domain of one-letter labels", "a."),
        fixed("domain of umlauts", "\xC3\xA4"),
        fixed("domain of one long label", "a"),
        {"domain of one long encoded label", "xn--", [](size_t) { return std::string("a"); }},
    };
    const std::vector<Pattern> lists = {
        {"4 KB domains", "", [](size_t) { return "a@" + std::string(4000, 'b') + ".example, "; }},
        {"4 KB domains of short labels", "",
         [](size_t) {
             std::string domain;
             while (domain.size() < 4000) domain += "b.";
             return "a@" + domain + "example, ";
         }},
        fixed("names of base64 encoded words", "=?utf-8?b?w6Q=?= <a@example.com>, "),
        fixed("names of broken base64 encoded words", "=?utf-8?b?w*Q=?= <a@example.com>, "),
        fixed("names in a charset of a name longer than any", "=?x" + std::string(100, 'c') + "?q?a?= <a@b.c>, "),
        fixed("names of many base64 encoded words", "=?utf-8?b?w6Q=?= =?utf-8?b?YWJj?= =?utf-8?b?w7w=?= <a@b.c>, "),
        // a converter that holds each word's last letter back for a combining mark, given out at the word's end
        fixed("names of windows-1258 words", "=?windows-1258?q?Vi=EA=F2t?= =?windows-1258?q?Nam?= <a@b.c>, "),
        counted(
            "names of encoded words in five charsets in turn",
            [](const std::string &i) {
                static const char *const charsets[] = {"utf-8", "iso-8859-1", "iso-8859-2", "windows-1252", "koi8-r"};
                return std::string("=?") + charsets[std::stoul(i) % 5] + "?q?=E4?= <a@example.com>, ";
            }),
        rotatingCharsets("names of encoded words in 8 charsets in turn", 8),
        rotatingCharsets("names of encoded words in 20 charsets in turn", 20),
        rotatingCharsets("names of encoded words in 100 charsets in turn", 100),
        counted("distinct ASCII domains", [](const std::string &i) { return "a@d" + i + "a.example, "; }),
        counted("distinct non-ASCII domains", [](const std::string &i) { return "a@d" + i + "\xC3\xA4.example, "; }),
        counted("distinct domains of an encoded label",
                [](const std::string &i) { return "a@d" + i + ".xn--bcher-kva.example, "; }),
        counted("distinct domains of one-letter non-ASCII labels",
                [](const std::string &i) {
                    std::string domain = "a@d" + i;
                    for (int label = 0; label < 125; ++label) domain += ".\xC3\xA4";
                    return domain + ", ";
                }),
    };
    const std::vector<Pattern> localParts = {fixed("UTF-8 local part", "\xC3\xA4")};
    return {
        {"From of one address", dkim + "From: a@", end, domains},
        {"To of one address", from + dkim + "To: a@", end, domains},
        {"From list", dkim + "From: ", end, lists},
        {"To list", from + dkim + "To: ", end, lists},
        {"From local part", dkim + "From: ", "@example.com" + end, localParts},
        {"From quoted local part", dkim + "From: \"", "\"@example.com" + end, localParts},
        {"To local part", from + dkim + "To: ", "@example.com" + end, localParts},
        {"header fields",
         from + dkim,
         "\r\n" + body,
         {counted("minimal DKIM-Signature fields of distinct b=",
                  [](const std::string &i) { return "DKIM-Signature:b=" + i + "\r\n"; }),
          distinctSignatures()}},
    };
}

// Shapes whose cost grows with a list that is read against something else
// the message holds: h= names resolved to header lines, and the parameters
// of the Content-Type a receiver asks about to know whether it is multipart.

// the same with the body's true hash, so that the check goes on to select and hash its fields
const std::string hashedSigned = "a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; "
                                 "bh=UrA8rmgY3eNBotmDWtzAmHyn5RyZv8Gea45sNGsP0zw=; b=AAAA";

/** the message of signature fields whose h= lists name fields the header holds once each, made by kind */
std::string presentNames(size_t size, size_t signatures, const std::string &kind)
{
    // each name costs about 8 bytes in a list and 10 as a field
    constexpr size_t bytesPerName = 18;
    const size_t names = size / bytesPerName, perSignature = names / signatures + 1;
    std::string text = "From: a@example.com\r\n";
    if (kind == "ARC-Message-Signature") text += seal + arcResults;
    text.reserve(size + 4096);
    for (size_t signature = 0; signature < signatures; ++signature) {
        text += kind + ": " + (kind == "DKIM-Signature" ? "v=1; " : "i=1; ") + hashedSigned + "; h=from";
        for (size_t i = signature * perSignature; i < std::min(names, (signature + 1) * perSignature); ++i)
            text += ":n" + std::to_string(i);
        text += "\r\n";
    }
    for (size_t i = 0; i < names; ++i) text += "n" + std::to_string(i) + ":\r\n";
    return text + "\r\n" + body;
}

/**
 *  The message of 50 DKIM signatures whose h= lists each name one large
 *  field among a field of their own, and when asked 50 ARC sets whose
 *  message signatures do the same: the large field fills the size
 */
std::string overOneLargeField(size_t size, bool sets)
{
    constexpr size_t signatures = 50;
    std::string text = "From: a@example.com\r\n";
    for (size_t i = 0; i < signatures; ++i)
        text += "DKIM-Signature: v=1; " + hashedSigned + "; h=from:x-large:n" + std::to_string(i) + "\r\n";
    for (size_t i = 1; sets && i <= signatures; ++i) {
        const std::string instance = std::to_string(i);
        text += "ARC-Seal: i=" + instance + "; a=rsa-sha256; cv=" + (i == 1 ? "none" : "pass") +
                "; d=example.com; s=sel; t=1; b=AAAA\r\n";
        text += "ARC-Message-Signature: i=" + instance + "; " + hashedSigned + "; h=from:x-large:n" + instance + "\r\n";
        text += "ARC-Authentication-Results: i=" + instance + "; mx.example.com; none\r\n";
    }
    for (size_t i = 0; i <= signatures; ++i) text += "N" + std::to_string(i) + ": v\r\n";
    text.reserve(size + 64);
    text += "X-Large: ";
    // runs of blanks that the relaxed form changes
    for (size_t at = 0; text.size() < size; ++at) text += at % 7 == 0 ? "word  \t " : "word ";
    return text + "\r\n\r\n" + body;
}

/**
 *  One DKIM signature, or one ARC set, whose h= names "x" over a third of the
 *  size, above empty X: fields that fill the rest: millions of names each
 *  selecting a field of four bytes
 */
std::string overTinyFields(size_t size, bool set)
{
    std::string text = "From: a@example.com\r\n";
    text += set ? seal + arcResults + "ARC-Message-Signature: i=1; " : std::string("DKIM-Signature: v=1; ");
    text.reserve(size + 64);
    text += hashedSigned + "; h=from";
    for (const size_t end = text.size() + size / 3; text.size() < end;) text += ":x";
    text += "\r\n";
    while (text.size() < size) text += "x:\r\n";
    return text + "\r\n" + body;
}

Pattern named(const char *name, size_t signatures, const std::string &kind)
{
    return {name, "", nullptr, [signatures, kind](size_t size) { return presentNames(size, signatures, kind); }};
}

std::vector<Pattern> listPatterns()
{
    return {
        named("one signature of present names", 1, "DKIM-Signature"),
        named("50 signatures of present names", 50, "DKIM-Signature"),
        named("one ARC-Message-Signature of present names", 1, "ARC-Message-Signature"),
        {"50 signatures of distinct lists over one large field", "", nullptr,
         [](size_t size) { return overOneLargeField(size, false); }},
        {"50 signatures and 50 ARC sets of distinct lists over one large field", "", nullptr,
         [](size_t size) { return overOneLargeField(size, true); }},
        {"one signature selecting millions of tiny fields", "", nullptr,
         [](size_t size) { return overTinyFields(size, false); }},
        {"one ARC set selecting millions of tiny fields", "", nullptr,
         [](size_t size) { return overTinyFields(size, true); }},
    };
}

std::vector<Pattern> parameterPatterns()
{
    return {
        fixed("valid parameter", "; a=b"),
        counted("sectioned parameters, distinct names", [](const std::string &i) { return "; n" + i + "*0=x"; }),
        counted("sections of one name", [](const std::string &i) { return "; n*" + i + "=x"; }),
        fixed("empty parameter", ";"),
        fixed("parameter without =", "; a"),
        fixed("value with a special", "; a=@"),
        fixed("extended value without a charset", "; a*=x"),
        fixed("extended value of a charset no converter knows", "; a*=x-unknown''x"),
        fixed("extended value of a charset name longer than any", "; a*=" + std::string(100, 'c') + "''x"),
        parametersInCharsets(),
    };
}

// Lists of parameters made whole: as Header::valid() reads each structured
// field, and as the structured writing of a header (capabilities that take
// eight-bit text verbatim, so that no line is written as it was read) makes
// each field again.

std::vector<Pattern> wholeListPatterns()
{
    return {
        fixed("valid parameter", "; a=b"),
        fixed("shortest valid parameter", ";a="),
        fixed("quoted value with an escape", "; a=\"\\b\""),
        fixed("extended value", "; a*=utf-8''%41"),
        counted("sectioned parameters, distinct names", [](const std::string &i) { return "; n" + i + "*0=x"; }),
        counted("sections of one name", [](const std::string &i) { return "; n*" + i + "=x"; }),
        parametersInCharsets(),
    };
}

size_t validated(std::string &&text, const Dns::DkimRecords &)
{
    const Mime::Object object(std::move(text));
    return object.header().valid() ? 1 : 0;
}

/** a sink that counts what it is given and keeps none of it */
class Counted : public Filter::Result
{
public:
    size_t bytes = 0;

    using Result::append;
    size_t append(const char *, size_t size, bool) override
    {
        bytes += size;
        return size;
    }
};

size_t written(std::string &&text, const Dns::DkimRecords &)
{
    const Mime::Object object(std::move(text));
    Counted sink;
    object.header().encode(Mime::Capabilities(true, true, {998, 78}), &sink, true);
    return sink.bytes;
}

std::vector<Field> wholeListFields()
{
    const std::string from = "From: a@example.com\r\n";
    const std::string end = "\r\n\r\n" + body;
    const std::string type = from + "Content-Type: multipart/mixed; boundary=x";
    const std::string disposition = from + "Content-Disposition: attachment";
    return {
        {"Content-Type parameters, Header::valid()", type, end, wholeListPatterns(), validated},
        {"Content-Type parameters, written structured", type, end, wholeListPatterns(), written},
        {"Content-Disposition parameters, Header::valid()", disposition, end, wholeListPatterns(), validated},
        {"Content-Disposition parameters, written structured", disposition, end, wholeListPatterns(), written},
    };
}

// Lists whose every item opens a group that only the last closes, junk after it: each item read once

std::vector<Pattern> openGroupPatterns()
{
    return {fixed("empty groups", "g:,"), fixed("groups of a member", "g: a@example.com, ")};
}

// Broken fields written again, each by its class (which refuses it) or as free text folded into encoded words:
// under capabilities that take 8-bit text verbatim every field is made again, under the standard ones only
// those of 8-bit text

std::vector<Pattern> brokenWrittenPatterns()
{
    return {
        fixed("From fields of no domain", "From: a@\r\n"),
        fixed("To fields of no domain", "To: a@\r\n"),
        fixed("Sender fields of no domain", "Sender: a@\r\n"),
        fixed("Reply-To fields of no domain", "Reply-To: a@\r\n"),
        fixed("Content-Type fields of no subtype", "Content-Type: x\r\n"),
        fixed("Content-Disposition fields of no value", "Content-Disposition: ;\r\n"),
        fixed("Content-Transfer-Encoding fields of no encoding", "Content-Transfer-Encoding: x\r\n"),
        fixed("Content-ID fields without brackets", "Content-ID: x\r\n"),
        fixed("Authentication-Results fields without results", "Authentication-Results: x\r\n"),
        fixed("Authentication-Results fields of a broken property", "Authentication-Results: x; a=b c\r\n"),
    };
}

std::vector<Pattern> brokenEightBitPatterns()
{
    return {
        fixed("From fields of an 8-bit local part and no domain", "From: \xC3\xA4@\r\n"),
        fixed("To fields of an 8-bit local part and no domain", "To: \xC3\xA4@\r\n"),
        fixed("Sender fields of an 8-bit local part and no domain", "Sender: \xC3\xA4@\r\n"),
        fixed("Content-Type fields of an 8-bit type", "Content-Type: \xC3\xA4\r\n"),
        fixed("Content-ID fields of 8-bit text", "Content-ID: \xC3\xA4\r\n"),
    };
}

/** the header written under the standard capabilities, as for a transport without 8-bit text */
size_t writtenStandard(std::string &&text, const Dns::DkimRecords &)
{
    const Mime::Object object(std::move(text));
    Counted sink;
    object.header().encode(Mime::Capabilities::standard(), &sink, true);
    return sink.bytes;
}

/** the same, written for 8 bits once the writer finds a host past libidn's budget, as a sender told so does */
size_t writtenStandardOrUtf8(std::string &&text, const Dns::DkimRecords &)
{
    const Mime::Object object(std::move(text));
    Counted sink;
    try {
        object.header().encode(Mime::Capabilities::standard(), &sink, true);
    } catch (const Dns::UnconvertedName &) {
        sink.bytes = 0;
        object.header().encode(Mime::Capabilities::utf8(), &sink, true);
    }
    return sink.bytes;
}

std::vector<Field> writtenFields()
{
    const std::string from = "From: a@example.com\r\n";
    const std::string end = "\r\n\r\n" + body;
    return {
        {"header written structured", from, "\r\n" + body, brokenWrittenPatterns(), written},
        {"header written for 7 bits", from, "\r\n" + body, brokenEightBitPatterns(), writtenStandard},
        {"Subject written for 7 bits",
         from + "Subject: ",
         end,
         {fixed("one word of umlauts", "\xC3\xA4"), fixed("umlauts apart", "\xC3\xA4 ")},
         writtenStandard},
    };
}

// Rows of text that grows when decoded, of messages read part by part, and
// of host names that cost libidn most: TSCII makes 12 bytes of UTF-8 of the
// byte 0x82, 9 times its base64 ("goKC" is three of them); U+FDFA is 18
// characters under NFKC.

/** each part of a multipart body read as a message of its own, as a caller of the public classes may, with no
    Scope held: its header checked and its From read */
size_t partsRead(std::string &&text, const Dns::DkimRecords &)
{
    const Mime::Object object(std::move(text));
    size_t read = object.header().multipart() ? 1 : 0;
    const Mime::Multipart body(object.body(), object.bodySize(), Mime::Separator("b", 1));
    for (const Mime::Part &part : body.parts()) {
        const Mime::Object one(part.text(), part.preamble());
        read += one.header().valid() ? 1 : 0;
        const Mime::Value &from = one.header().get("from");
        read += Mime::Mailboxes(from.data(), from.size(), false).mailboxes().size();
    }
    return read;
}

/** the boundary lines of the body found */
size_t framed(std::string &&text, const Dns::DkimRecords &)
{
    const Mime::Object object(std::move(text));
    return Mime::Multipart(object.body(), object.bodySize(), Mime::Separator("b", 1)).parts().size();
}

/** parts whose From names 32 charsets from a rotation of 49, each part the 32 after those of the part before */
std::string partsInCharsets(size_t size)
{
    std::string text = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
    text.reserve(size + 4096);
    for (size_t part = 0; text.size() < size; ++part) {
        text += "From: ";
        for (size_t word = 0; word < 32; ++word) text += "=?" + charsetOf((part * 32 + word) % 49) + "?q?=E4?= ";
        text += "<a@example.com>\r\n\r\nHi.\r\n--b\r\n";
    }
    return text + "\r\n";
}

/** four signatures whose h= lists each select every one of a few hundred thousand fields of 70 bytes, so that
    each field's form is kept for the signatures after the first */
std::string fourOverSmallFields(size_t size)
{
    constexpr size_t signatures = 4, fieldBytes = 72, listBytes = 2;
    const size_t fields = size / (fieldBytes + signatures * listBytes);
    std::string list = "from";
    list.reserve(fields * listBytes + 8);
    for (size_t i = 0; i < fields; ++i) list += ":x";
    std::string text = "From: a@example.com\r\n";
    text.reserve(size + 4096);
    for (size_t i = 0; i < signatures; ++i) text += "DKIM-Signature: v=1; " + hashedSigned + "; h=" + list + "\r\n";
    for (size_t i = 0; i < fields; ++i) text += "x: " + std::string(fieldBytes - 5, 'v') + "\r\n";
    return text + "\r\n" + body;
}

std::vector<Field> decodedFields()
{
    const std::string from = "From: a@example.com\r\n";
    const std::string end = "\r\n\r\n" + body;
    std::string signatures;
    for (int i = 0; i < 51; ++i) signatures += "DKIM-Signature: v=1; h=from; " + signed_ + "\r\n";
    const std::vector<Pattern> tscii = {fixed("TSCII 0x82 in one base64 word", "goKC")};
    const std::string fdfa = "\xEF\xB7\xBA";
    std::string longLabel;
    for (int i = 0; i < 63; ++i) longLabel += fdfa;
    const std::vector<Pattern> hosts = {
        counted("distinct domains of a label of 63 U+FDFA",
                [longLabel](const std::string &i) { return "a@d" + i + "." + longLabel + ", "; }),
        {"one domain repeated after 9000 distinct ones", "",
         [](size_t i) {
             return "a@" + (i < 9000 ? "d" + std::to_string(i) : std::string("r")) + "\xC3\xA4.example, ";
         }},
    };
    return {
        {"From local part, encoded", dkim + "From: =?tscii?b?", "?=@example.com" + end, tscii},
        {"To group name", from + dkim + "To: =?tscii?b?", "?=: a@example.com;" + end, tscii},
        {"Sender display name", from + dkim + "Sender: =?tscii?b?", "?= <a@example.com>" + end, tscii},
        {"From display name under 51 signatures", signatures + "From: =?tscii?b?", "?= <a@example.com>" + end, tscii},
        {"Content-Type quoted extended parameter, Header::valid()",
         from + "Content-Type: text/plain; a*=\"tscii''",
         "\"" + end,
         {fixed("TSCII 0x82", "\x82")},
         validated},
        {"Subject, written structured", from + "Subject: =?tscii?b?", "?=" + end, tscii, written},
        {"parts read one by one",
         "",
         "",
         {{"parts of 32 charsets from 49 in turn", "", nullptr, partsInCharsets}},
         partsRead},
        {"multipart body",
         from + "Content-Type: multipart/mixed; boundary=b\r\n\r\n",
         "",
         {fixed("boundary lines", "--b\r\n")},
         framed},
        {"To hosts", from + dkim + "To: ", end, hosts},
        {"From hosts", dkim + "From: ", end, hosts},
        {"Sender", from + dkim + "Sender: ", end, addressPatterns()},
        {"header of", from + dkim, "\r\n" + body, {fixed("fields of an empty name", ":\n")}},
        {"kept forms", "", "", {{"4 signatures over small fields", "", nullptr, fourOverSmallFields}}},
    };
}

// Rows of one message's budgets read without a caller's Scope, each reader drawing on the message's own: host
// names made dear (a label of 63 U+FDFA) in every field or part, distinct valid IDN names, names of every length,
// the largest recipient lists a mailer writes, and text that grows when decoded written again.

/** each To field read as a list, and every item of it, with no Scope held */
size_t itemsRead(std::string &&text, const Dns::DkimRecords &)
{
    const Mime::Object object(std::move(text));
    size_t read = 0;
    for (const Mime::Line &line : object.header().lines()) {
        if (!line.key().same("to", 2)) continue;
        const Mime::Targets list(line.value().data(), line.value().size(), false);
        for (size_t i = 0; i < list.size(); ++i) {
            try {
                read += list.target(i)->members().size();
            } catch (const std::exception &) {
                // an item the list accepted and could not read again: lost
            }
        }
    }
    return read;
}

/** parts whose From names a host of the given label, each part a name of its own */
std::string partsOfHosts(size_t size, const std::function<std::string(size_t)> &host)
{
    std::string text = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
    text.reserve(size + 4096);
    for (size_t part = 0; text.size() < size; ++part) text += "From: a@" + host(part) + "\r\n\r\nHi.\r\n--b\r\n";
    return text + "\r\n";
}

/** a To of so many recipients at distinct domains of the code points given: "r<i>", umlauts in labels of ten */
std::string recipients(size_t count, size_t points)
{
    constexpr size_t tail = 8, perLabel = 10;
    std::string text = "From: a@example.com\r\n" + dkim + "To: ";
    for (size_t i = 0; i < count; ++i) {
        std::string domain = "r" + std::to_string(i);
        for (size_t at = domain.size(), label = 0; at + tail < points; ++at, ++label) {
            if (label == perLabel) {
                domain += '.';
                label = 0;
                ++at;
            }
            domain += "\xC3\xA4";
        }
        text += (i ? ", r" : "r") + std::to_string(i) + "@" + domain + ".example";
    }
    return text + "\r\n\r\n" + body;
}

/** the same list in a message of about the size, a body of text after it */
Pattern recipientsIn(const char *name, size_t count, size_t points)
{
    return {name, "", nullptr, [count, points](size_t size) {
                std::string text = recipients(count, points);
                const std::string line = "Hello world\r\n";
                text.reserve(size + line.size());
                while (text.size() < size) text += line;
                return text;
            }};
}

std::vector<Field> messageBudgetFields()
{
    const std::string from = "From: a@example.com\r\n";
    const std::string end = "\r\n\r\n" + body;
    std::string label;
    for (int i = 0; i < 63; ++i) label += "\xEF\xB7\xBA";
    const auto dear = [label](size_t i) { return "d" + std::to_string(i) + "." + label; };
    // a name of 1 to 63 letters, by the part
    const auto everyLength = [](size_t i) {
        std::string name = "d" + std::to_string(i) + ".";
        for (size_t letter = 0; letter < i % 63 + 1; ++letter) name += "\xC3\xA4";
        return name + ".example";
    };
    std::string tscii = "=?tscii?b?";
    for (int i = 0; i < 20; ++i) tscii += "goKC";
    tscii += "?=";
    const std::vector<Pattern> dearFields = {
        counted("To fields of a host of 63 U+FDFA",
                [dear](const std::string &i) { return "To: a@" + dear(std::stoul(i)) + "\r\n"; }),
        counted("To fields of distinct valid IDN names",
                [](const std::string &i) { return "To: a@d" + i + "\xC3\xA4.example\r\n"; }),
    };
    const std::vector<Pattern> oneList = {
        counted("hosts of 63 U+FDFA", [dear](const std::string &i) { return "a@" + dear(std::stoul(i)) + ", "; }),
    };
    const std::vector<Pattern> legitimate = {
        recipientsIn("500 recipients at IDN domains of 38 code points", 500, 38),
        recipientsIn("1000 recipients at IDN domains of 20 code points", 1000, 20),
        recipientsIn("1000 recipients at IDN domains of 60 code points", 1000, 60),
    };
    const std::vector<Pattern> growing = {
        counted("X- fields of a long TSCII word",
                [tscii](const std::string &i) { return "X-" + i + ": " + tscii + " \xC3\xA4\r\n"; }),
        counted("X- fields of a UTF-8 word",
                [](const std::string &i) { return "X-" + i + ": =?utf-8?b?w6Q=?= \xC3\xA4\r\n"; }),
    };
    return {
        {"header written for 7 bits", from, "\r\n" + body, dearFields, writtenStandardOrUtf8},
        {"Header::valid()", from, "\r\n" + body, dearFields, validated},
        {"To items read", from + dkim + "To: ", end, oneList, itemsRead},
        {"parts read one by one",
         "",
         "",
         {{"parts of a host of 63 U+FDFA", "", nullptr, [dear](size_t size) { return partsOfHosts(size, dear); }},
          {"parts of IDN names of every length", "", nullptr,
           [everyLength](size_t size) { return partsOfHosts(size, everyLength); }}},
         partsRead},
        {"legitimate To", "", "", legitimate, itemsRead},
        {"legitimate To received", "", "", legitimate},
        {"written for 7 bits", from, "\r\n" + body, growing, writtenStandard, true},
        {"Subject written for 7 bits",
         from + "Subject:",
         end,
         {fixed("long TSCII words", " " + tscii + " \xC3\xA4")},
         writtenStandard,
         true},
        {"To written for 7 bits",
         from + "To: ",
         "a@example.com" + end,
         {fixed("groups named by long TSCII words", tscii + " \xC3\xA4: ;, ")},
         writtenStandard,
         true},
    };
}

std::vector<Field> fields()
{
    const std::string from = "From: a@example.com\r\n";
    const std::string end = "\r\n\r\n" + body;
    std::vector<Field> all = {
        {"DKIM-Signature tags", from + "DKIM-Signature: v=1; " + signed_ + "; h=from", end, tagPatterns()},
        {"ARC-Seal tags",
         from + messageSignature + arcResults +
             "ARC-Seal: i=1; a=rsa-sha256; cv=none; d=example.com; s=sel; t=1; b=AAAA",
         end, tagPatterns()},
        {"ARC-Message-Signature tags", from + seal + arcResults + "ARC-Message-Signature: i=1; " + signed_ + "; h=from",
         end, tagPatterns()},
        {"ARC-Authentication-Results results",
         from + seal + messageSignature + "ARC-Authentication-Results: i=1; mx.example.com", end, resultPatterns()},
        {"Authentication-Results results", from + "Authentication-Results: mx.example.com", end, resultPatterns()},
        {"Authentication-Results properties", from + "Authentication-Results: mx.example.com; dkim=pass", end,
         propertyPatterns()},
        {"From", dkim + "From: ", end, addressPatterns()},
        {"To", from + dkim + "To: ", end, addressPatterns()},
        {"Cc", from + dkim + "Cc: ", end, addressPatterns()},
        {"To of open groups", from + dkim + "To: ", ";x" + end, openGroupPatterns()},
        {"Cc of open groups", from + dkim + "Cc: ", ";x" + end, openGroupPatterns()},
        {"header", from + dkim, "\r\n" + body, headerPatterns()},
        {"body", from + dkim + "\r\n", "", bodyPatterns()},
        {"h= lists", "", "", listPatterns()},
        {"Content-Type parameters", from + "Content-Type: multipart/mixed; boundary=x", end, parameterPatterns()},
    };
    const std::vector<Field> library = libraryFields();
    all.insert(all.end(), library.begin(), library.end());
    const std::vector<Field> whole = wholeListFields();
    all.insert(all.end(), whole.begin(), whole.end());
    const std::vector<Field> rewritten = writtenFields();
    all.insert(all.end(), rewritten.begin(), rewritten.end());
    const std::vector<Field> decoded = decodedFields();
    all.insert(all.end(), decoded.begin(), decoded.end());
    const std::vector<Field> budgets = messageBudgetFields();
    all.insert(all.end(), budgets.begin(), budgets.end());
    return all;
}

std::string message(const Field &field, const Pattern &pattern, size_t size)
{
    if (pattern.whole) return pattern.whole(size);
    std::string text;
    text.reserve(size + field.tail.size() + 4096);
    text += field.head;
    text += pattern.lead;
    for (size_t i = 0; text.size() < size; ++i) text += pattern.unit(i);
    text += field.tail;
    return text;
}

struct Row
{
    double cpu = 0;
    double peakMegabytes = 0;
    double messageMegabytes = 0;
    // what the receiver counted, as a multiple of the message
    double resultTimes = 0;
    bool ended = false;
};

/** the message made and received in a process of its own: the CPU of the receive, and the peak of the whole process */
Row measured(const Field &field, const Pattern &pattern, size_t size, const Dns::DkimRecords &records)
{
    return inChild<Row>([&] {
        const rlimit ceiling{cpuCeiling, cpuCeiling};
        setrlimit(RLIMIT_CPU, &ceiling);
        std::string text = message(field, pattern, size);
        const double megabytesOf = double(text.size()) / 1024 / 1024;
        // the peak starts again from what the process holds now, the message included
        std::ofstream("/proc/self/clear_refs") << "5";
        const double start = processCpu();
        // given up to the check, as a receiver that is done with it does
        volatile size_t sink =
            field.receiver ? field.receiver(std::move(text), records) : receive(std::move(text), records);
        const double resultTimes = double(sink) / 1024 / 1024 / megabytesOf;
        return Row{processCpu() - start, double(statusKilobytes("VmHWM:")) / 1024, megabytesOf, resultTimes, true};
    });
}

}

int sweep(size_t megabytes, const std::string &record, const std::string &only)
{
    Dns::DkimRecords records;
    records.add(Dns::DkimRecord(record));
    const size_t size = megabytes * 1000 * 1000;
    size_t over = 0, rows = 0;
    std::printf("sweep: each pattern repeated to %zu MB, each message made and received in a process of its own "
                "(load %s)\n",
                megabytes, load().c_str());
    std::printf("| field | pattern | CPU s | peak MB | times the message | |\n|---|---|---|---|---|---|\n");
    for (const Field &field : fields()) {
        for (const Pattern &pattern : field.patterns) {
            const std::string name = std::string(field.name) + " " + pattern.name;
            if (name.find(only) == std::string::npos) continue;
            const Row row = measured(field, pattern, size, records);
            const double times = row.messageMegabytes > 0 ? row.peakMegabytes / row.messageMegabytes : 0;
            // a header written again is held to the same multiple of the message as the memory
            const bool written = !field.writes || row.resultTimes <= memoryGoal;
            const bool good = row.ended && row.cpu <= cpuGoal && times <= memoryGoal && written;
            const std::string note =
                field.writes ? "written " + std::to_string(row.resultTimes).substr(0, 4) + "x " : "";
            ++rows;
            if (!good) ++over;
            if (!row.ended) {
                std::printf("| %s | %s | stopped | | | OVER THE GOAL |\n", field.name, pattern.name);
            } else {
                std::printf("| %s | %s | %.2f | %.1f | %.1f | %s%s |\n", field.name, pattern.name, row.cpu,
                            row.peakMegabytes, times, note.c_str(), good ? "" : "OVER THE GOAL");
            }
            std::fflush(stdout);
        }
    }
    std::printf("%zu of %zu rows within the goal (%.0f s CPU, %.0f times the message)\n", rows - over, rows, cpuGoal,
                memoryGoal);
    return over == 0 ? 0 : 1;
}

}
