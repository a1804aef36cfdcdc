#include "bench/mail/hostile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/mail/in_child.h"
#include "bench/support/isolated_rate.h"
#include "filter/converters.h"
#include "filter/string.h"
#include "mail/address/fault.h"
#include "mail/address/mailbox.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/arc/arc_seal_status.h"
#include "mail/arc/arc_sets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/status.h"
#include "mail/header/object.h"
#include "mail/results/arc_authentication_results.h"
#include "mail/results/authentication_results.h"
#include "resolver/names/name_conversions.h"
#include "resolver/records/dkim_record.h"

using namespace Zorvane;

namespace Bench {

namespace {

// the goal for any message: CPU seconds, and memory as a multiple of its size
constexpr double cpuGoal = 2.0;
constexpr double memoryGoal = 8.0;

const std::string body = "Hi.\r\n";
const std::string tags = "a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; bh=AAAA; b=AAAA";
// the same with the body's true hash, so that the check goes on to hash the fields it selects
const std::string hashedTags = "a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; "
                               "bh=UrA8rmgY3eNBotmDWtzAmHyn5RyZv8Gea45sNGsP0zw=; b=AAAA";

/** the mailboxes of an address field, read leniently as a receiver reads them; 0 for other fields */
size_t readAddresses(const Mime::Line &line)
{
    using namespace Mime;
    static const Key mailboxes[] = {Key("From"), Key("Resent-From")};
    static const Key targets[] = {Key("To"),       Key("Cc"),        Key("Bcc"),
                                  Key("Reply-To"), Key("Resent-To"), Key("Resent-Cc")};
    const Value &value = line.value();
    for (const Key &key : mailboxes)
        if (line.key().same(key)) return Mailboxes(value.data(), value.size(), false).mailboxes().size();
    for (const Key &key : targets)
        if (line.key().same(key)) return Targets(value.data(), value.size(), false).targets().size();
    if (line.key().same(Key("Sender"))) {
        // read as the lists read their items: a broken one is told, not thrown
        Fault fault;
        const Mailbox sender(value.data(), value.size(), fault);
        return fault ? 0 : sender.consumed();
    }
    return 0;
}

/** every field read and every DKIM signature checked; returns how many items were read */
size_t readFields(const Mime::Object &object, const Dns::DkimRecords &records, Mime::AuthenticationResults &results)
{
    using namespace Mime;
    size_t read = 0;
    for (const Line &line : object.header().lines()) {
        const Value &value = line.value();
        try {
            // each field read without an exception for a broken one, as the ARC sets read theirs
            const char *refused = nullptr;
            if (line.key().same(Key("Authentication-Results"))) {
                const AuthenticationResults field(value.data(), value.size(), refused);
                if (refused == nullptr) read += field.results().size();
            } else if (line.key().same(Key("DKIM-Signature"))) {
                // each status added as it is made, as a receiver that writes one field does: what it
                // keeps of a signature is its result, not the signature and status of every field
                const DkimSignature signature(value.data(), value.size(), false, refused);
                if (refused != nullptr) continue;
                DkimStatus status(signature);
                status.initialize(object, signature, records);
                results.add(status);
            } else {
                read += readAddresses(line);
            }
        } catch (const std::exception &) {
            // a field that does not read is a result of its own, not a cost
        }
    }
    return read;
}

/** every ARC set checked as the locator read it, and the results of each set read; returns the results read */
size_t checkSets(const Mime::Object &object, const Dns::DkimRecords &records)
{
    using namespace Mime;
    size_t read = 0;
    const ArcSets sets(object.header());
    for (int n = 1; n <= sets.highest(); ++n) {
        try {
            if (const ArcSealSignature *seal = sets.readSeal(n))
                ArcSealStatus(*seal, sets).initialize(object, *seal, records);
            if (const ArcMessageSignature *signature = sets.readSignature(n))
                SignatureStatus().initialize(object, *signature, records);
            if (sets.results(n) != ArcSets::none) {
                const Value &value = object.header().lines()[size_t(sets.results(n))].value();
                read += ArcAuthenticationResults(value.data(), value.size(), false).results().size();
            }
        } catch (const std::exception &) {}
    }
    return read;
}

const std::string seal = "i=1; a=rsa-sha256; cv=none; d=example.com; s=sel; t=1; b=AAAA";

/** the text with tags no one defined added to about size bytes, each of another name */
std::string unknownTags(std::string text, size_t size)
{
    text.reserve(size + 64);
    for (size_t i = 0; text.size() < size; ++i) text += "; x" + std::to_string(i) + "=";
    return text;
}

/** a list of one name repeated to about size bytes */
std::string repeated(const std::string &name, size_t size)
{
    std::string list = name;
    list.reserve(size + name.size() + 1);
    while (list.size() < size) list += ":" + name;
    return list;
}

/** a From field and empty X: fields to about size bytes, every line ending in end */
std::string emptyFields(size_t size, const std::string &end)
{
    std::string text = "From: a@example.com" + end;
    text.reserve(size + 64);
    while (text.size() < size) text += "X:" + end;
    return text + end + body;
}

/**
 *  50 ARC sets of which the first results field is a large one, so that
 *  every seal covers it; the fields given stand above them.
 */
std::string arcSets(size_t size, const std::string &above)
{
    std::string text = "From: a@example.com\r\n" + above;
    const std::string algorithm = above.empty() ? "rsa-sha256" : "rsa-sha512";
    for (int n = 50; n >= 1; --n) {
        const std::string i = std::to_string(n);
        text += "ARC-Seal: i=" + i + "; a=" + algorithm + "; cv=" + (n == 1 ? "none" : "pass") +
                "; d=example.com; s=sel; t=1; b=AAAA\r\n";
        text += "ARC-Message-Signature: i=" + i + "; a=" + algorithm +
                "; c=relaxed/relaxed; d=example.com; s=sel; h=from; bh=AAAA; b=AAAA\r\n";
        text += "ARC-Authentication-Results: i=" + i + "; mx.example.com; none";
        if (n == 1) {
            text.reserve(size + 64);
            while (text.size() + 2 < size) text += " comment-of-a-result";
        }
        text += "\r\n";
    }
    return text + "\r\n" + body;
}

/** empty x: fields to about size bytes under a DKIM-Signature whose h= is the list (and what follows it) */
std::string tinyFields(size_t size, const std::string &list)
{
    std::string text = "From: a@example.com\r\nDKIM-Signature: v=1; " + hashedTags + "; h=" + list + "\r\n";
    text.reserve(size + 64);
    while (text.size() < size) text += "x:\r\n";
    return text + "\r\n" + body;
}

/** one ARC set whose message signature's h= is the list, above empty X: fields to about size bytes */
std::string tinyFieldsOfArc(size_t size, const std::string &list)
{
    std::string text = "From: a@example.com\r\nARC-Seal: " + seal +
                       "\r\nARC-Authentication-Results: i=1; mx.example.com; none\r\n"
                       "ARC-Message-Signature: i=1; " +
                       hashedTags + "; h=" + list + "\r\n";
    text.reserve(size + 64);
    while (text.size() < size) text += "x:\r\n";
    return text + "\r\n" + body;
}

/** 51 signatures over a From of one address and the item repeated to about size bytes */
std::string signedFrom(size_t size, const std::string &item)
{
    std::string text;
    for (int i = 0; i < 51; ++i) text += "DKIM-Signature: v=1; h=from; " + tags + "\r\n";
    text += "From: a@example.com";
    text.reserve(size + 64);
    while (text.size() < size) text += item;
    return text + "\r\n\r\n" + body;
}

/** a field of about size bare CR, signed with the header canonicalization given */
std::string bareCr(size_t size, const std::string &form)
{
    std::string tags = hashedTags;
    tags.replace(tags.find("c=relaxed/"), 10, "c=" + form + "/");
    return "From: a@example.com\r\nDKIM-Signature: v=1; " + tags + "; h=from:x\r\nX: " + std::string(size, '\r') +
           "\r\n\r\n" + body;
}

/** one ARC set whose message signature has an empty h=, above about size bytes of header: empty fields, or one large
    field */
std::string emptyArcList(size_t size, bool manyFields)
{
    std::string text = "ARC-Seal: i=1; a=rsa-sha256; cv=none; d=example.com; s=sel; t=1; b=AAAA\r\n"
                       "ARC-Message-Signature: i=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; t=1; h=; "
                       "bh=UrA8rmgY3eNBotmDWtzAmHyn5RyZv8Gea45sNGsP0zw=; b=AAAA\r\nARC-Authentication-Results: i=1; "
                       "mx.example.com; none\r\nFrom: a@example.com\r\n";
    text.reserve(size + 64);
    if (manyFields) {
        while (text.size() < size) text += "x:\r\n";
    } else {
        text += "X:";
        while (text.size() + 2 < size) text += " a-word-of-a-large-field";
        text += "\r\n";
    }
    return text + "\r\n" + body;
}

// the SHA-512 hash of the body
const std::string sha512Body =
    "OzM36UPtv6xm+VJfT/WtE3yyvMrU6tkc5P9j0eBDtRSFrZgluNb+zwChhWncDTW/ByChxBjxZR3vdMGFS4LH6g==";

struct Shape
{
    const char *name;
    std::function<std::string(size_t)> make;
};

std::vector<Shape> shapes()
{
    return {
        {"ARC-Message-Signature, h= naming from over and over",
         [](size_t size) {
             return "From: a@example.com\r\nARC-Seal: i=1; a=rsa-sha256; cv=none; d=example.com; s=sel; t=1; b=AAAA\r\n"
                    "ARC-Message-Signature: i=1; " +
                    tags + "; h=" + repeated("from", size) +
                    "\r\nARC-Authentication-Results: i=1; mx.example.com; none\r\n\r\n" + body;
         }},
        {"DKIM-Signature, h= naming from over and over",
         [](size_t size) {
             return "From: a@example.com\r\nDKIM-Signature: v=1; " + tags + "; h=" + repeated("from", size) +
                    "\r\n\r\n" + body;
         }},
        {"empty X: fields, no signature", [](size_t size) { return emptyFields(size, "\r\n"); }},
        {"empty X: fields ending in a bare LF, no signature", [](size_t size) { return emptyFields(size, "\n"); }},
        {"DKIM-Signature fields, each naming from",
         [](size_t size) {
             std::string text = "From: a@example.com\r\n";
             text.reserve(size + 256);
             for (size_t i = 0; text.size() < size; ++i)
                 text += "DKIM-Signature: v=1; t=" + std::to_string(i) + "; h=from; " + tags + "\r\n";
             return text + "\r\n" + body;
         }},
        {"one DKIM-Signature of many unknown tags",
         [](size_t size) {
             std::string text = "From: a@example.com\r\nDKIM-Signature: v=1; " + tags + "; h=from";
             return unknownTags(text, size) + "\r\n\r\n" + body;
         }},
        {"one ARC-Message-Signature of many unknown tags",
         [](size_t size) {
             std::string text = "From: a@example.com\r\nARC-Seal: " + seal +
                                "\r\nARC-Authentication-Results: i=1; mx.example.com; none\r\n"
                                "ARC-Message-Signature: i=1; " +
                                tags + "; h=from";
             return unknownTags(text, size) + "\r\n\r\n" + body;
         }},
        {"one ARC-Seal of many unknown tags",
         [](size_t size) {
             std::string text = "From: a@example.com\r\nARC-Message-Signature: i=1; " + tags +
                                "; h=from\r\nARC-Authentication-Results: i=1; mx.example.com; none\r\n"
                                "ARC-Seal: " +
                                seal;
             return unknownTags(text, size) + "\r\n\r\n" + body;
         }},
        {"ARC-Seal fields",
         [](size_t size) {
             std::string text = "From: a@example.com\r\n";
             text.reserve(size + 256);
             for (size_t i = 0; text.size() < size; ++i)
                 text += "ARC-Seal: i=" + std::to_string(i % 50 + 1) +
                         "; a=rsa-sha256; cv=pass; d=example.com; s=sel; t=" + std::to_string(i) + "; b=AAAA\r\n";
             return text + "\r\n" + body;
         }},
        {"header of distinct short names, one signature",
         [](size_t size) {
             std::string text = "From: a@example.com\r\nDKIM-Signature: v=1; h=from; " + hashedTags + "\r\n";
             text.reserve(size + 64);
             for (size_t i = 0; text.size() < size; ++i) text += "x" + std::to_string(i) + ":\r\n";
             return text + "\r\n" + body;
         }},
        {"51 signatures and a From of many mailboxes", [](size_t size) { return signedFrom(size, ",b@c.d"); }},
        {"51 signatures and a From of many broken mailboxes", [](size_t size) { return signedFrom(size, "a@,"); }},
        {"one signature whose h= selects many tiny fields",
         [](size_t size) { return tinyFields(size, "from:" + repeated("x", size / 3)); }},
        {"one ARC set whose h= selects many tiny fields",
         [](size_t size) { return tinyFieldsOfArc(size, "from:" + repeated("x", size / 3)); }},
        {"two signatures over many tiny fields",
         [](size_t size) {
             return tinyFields(size, "from:" + repeated("x", size / 5) + "\r\nDKIM-Signature: v=1; " + hashedTags +
                                         "; h=" + repeated("x", size / 5) + ":from");
         }},
        {"DKIM-Signature, h= of absent names",
         [](size_t size) {
             return "From: a@example.com\r\nDKIM-Signature: v=1; " + hashedTags + "; h=from:" + repeated("a", size) +
                    "\r\n\r\n" + body;
         }},
        {"a field of bare CR under a relaxed signature", [](size_t size) { return bareCr(size, "relaxed"); }},
        {"a field of bare CR under a simple signature", [](size_t size) { return bareCr(size, "simple"); }},
        {"50 ARC sets over one large field", [](size_t size) { return arcSets(size, ""); }},
        {"50 ARC sets and 50 DKIM-Signature fields over one large field, rsa-sha512",
         [](size_t size) {
             std::string signatures;
             for (int i = 0; i < 50; ++i)
                 signatures += "DKIM-Signature: v=1; a=rsa-sha512; c=relaxed/relaxed; d=example.com; s=sel; t=" +
                               std::to_string(i) + "; h=from:arc-authentication-results; bh=" + sha512Body +
                               "; b=AAAA\r\n";
             return arcSets(size, signatures);
         }},
        {"one ARC set of an empty h= over many empty fields", [](size_t size) { return emptyArcList(size, true); }},
        {"one ARC set of an empty h= over one large field", [](size_t size) { return emptyArcList(size, false); }},
        {"one Authentication-Results field of one result of many properties",
         [](size_t size) {
             std::string text = "From: a@example.com\r\nAuthentication-Results: mx.example.com; dkim=pass";
             text.reserve(size + 64);
             while (text.size() < size) text += " header.b=abcdefgh";
             return text + "\r\n\r\n" + body;
         }},
        {"one Authentication-Results field",
         [](size_t size) {
             std::string text = "From: a@example.com\r\nAuthentication-Results: mx.example.com";
             text.reserve(size + 128);
             while (text.size() < size)
                 text += "; dkim=permerror reason=\"Not checked\" header.i=@example.com header.b=abcdefgh";
             return text + "\r\n\r\n" + body;
         }},
    };
}

}

namespace {

size_t received(const Mime::Object &object, const Dns::DkimRecords &records)
{
    using namespace Mime;
    // the message, not each field, bounds the charsets its words name
    const Filter::Converters::Scope charsets(object.charsets());
    const Dns::NameConversions::Scope names(object.names());
    AuthenticationResults results("mx.example.com");
    size_t read = readFields(object, records, results);
    read += checkSets(object, records);
    // whether its body is read as parts: its Content-Type and every parameter
    read += object.header().multipart() ? 1 : 0;
    std::string written;
    Filter::String sink(&written);
    results.encode(Capabilities::standard(), &sink, true);
    return read + written.size();
}

}

size_t receive(const std::string &text, const Dns::DkimRecords &records)
{
    try {
        return received(Mime::Object(text), records);
    } catch (const std::exception &) {
        // a message refused as a whole is a result of its own
        return 0;
    }
}

size_t receive(std::string &&text, const Dns::DkimRecords &records)
{
    try {
        return received(Mime::Object(std::move(text)), records);
    } catch (const std::exception &) {
        return 0;
    }
}

namespace {

struct Figures
{
    double cpu = 0;
    double peakMegabytes = 0;
};

/** the check of the message in a process of its own: its CPU and the peak memory it added */
Figures measured(const std::string &text, const Dns::DkimRecords &records)
{
    return inChild<Figures>([&] {
        // the peak resident size starts again from here
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKilobytes("VmRSS:");
        const double start = processCpu();
        volatile size_t sink = receive(text, records);
        (void)sink;
        return Figures{processCpu() - start, double(statusKilobytes("VmHWM:") - before) / 1024};
    });
}

}

int hostile(size_t megabytes, const std::string &record, const std::string &only)
{
    Dns::DkimRecords records;
    records.add(Dns::DkimRecord(record));
    const size_t size = megabytes * 1000 * 1000;
    bool within = true;
    std::printf("hostile messages of %zu MB, each checked in a process of its own (load %s)\n", megabytes,
                load().c_str());
    for (const Shape &shape : shapes()) {
        if (std::string(shape.name).find(only) == std::string::npos) continue;
        const std::string text = shape.make(size);
        const Figures figures = measured(text, records);
        const double megabytesOf = double(text.size()) / 1024 / 1024;
        const bool good = figures.cpu <= cpuGoal && figures.peakMegabytes <= memoryGoal * megabytesOf;
        within = within && good;
        std::printf("%-55s %6.1f MB: %6.2f s CPU, peak %7.1f MB (%4.1f times the message)%s\n", shape.name, megabytesOf,
                    figures.cpu, figures.peakMegabytes, figures.peakMegabytes / megabytesOf,
                    good ? "" : "  OVER THE GOAL");
    }
    return within ? 0 : 1;
}

}
