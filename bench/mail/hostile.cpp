#include "bench/mail/hostile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/mail/in_child.h"
#include "bench/support/isolated_rate.h"
#include "filter/string.h"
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
#include "resolver/records/dkim_record.h"

using namespace Zorvane;

namespace Bench {

namespace {

// the goal for any message: CPU seconds, and memory as a multiple of its size
constexpr double cpuGoal = 2.0;
constexpr double memoryGoal = 8.0;

const std::string body = "Hi.\r\n";
const std::string tags = "a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; bh=AAAA; b=AAAA";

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
    if (line.key().same(Key("Sender"))) return Mailbox(value.data(), value.size(), false).consumed();
    return 0;
}

/** every field read and every DKIM signature checked; returns how many items were read */
size_t readFields(const Mime::Object &object, const Dns::DkimRecords &records,
                  std::vector<std::unique_ptr<Mime::DkimSignature>> &signatures,
                  std::vector<std::unique_ptr<Mime::DkimStatus>> &statuses)
{
    using namespace Mime;
    size_t read = 0;
    for (const Line &line : object.header().lines()) {
        const Value &value = line.value();
        try {
            // each field read without an exception for a broken one, as the ARC sets read theirs
            const char *refused = nullptr;
            if (line.key().same(Key("Authentication-Results"))) {
                const AuthenticationResults results(value.data(), value.size(), refused);
                if (refused == nullptr) read += results.results().size();
            } else if (line.key().same(Key("DKIM-Signature"))) {
                auto signature = std::make_unique<DkimSignature>(value.data(), value.size(), false, refused);
                if (refused != nullptr) continue;
                signatures.push_back(std::move(signature));
                statuses.push_back(std::make_unique<DkimStatus>(*signatures.back()));
                statuses.back()->initialize(object, *signatures.back(), records);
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

size_t receive(const std::string &text, const Dns::DkimRecords &records)
{
    using namespace Mime;
    try {
        Object object(text);
        std::vector<std::unique_ptr<DkimSignature>> signatures;
        std::vector<std::unique_ptr<DkimStatus>> statuses;
        size_t read = readFields(object, records, signatures, statuses);
        read += checkSets(object, records);
        AuthenticationResults results("mx.example.com");
        for (const auto &status : statuses) results.add(*status);
        std::string written;
        Filter::String sink(&written);
        results.encode(Capabilities::standard(), &sink, true);
        return read + written.size();
    } catch (const std::exception &) {
        // a message refused as a whole is a result of its own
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
