// The budgets of one message drawn on by every road that reads it: a large
// message of host names made to be dear (a label of 63 U+0F77, which nameprep
// widens to three characters each), read as its parts (views of the message,
// or copies of them read under the Scope of the message's charsets), and as
// the To fields of a header (through an Object, or a standalone Header), and
// a list post in TSCII read three times and written again. Each row runs in a
// process of its own; prints its CPU seconds, libidn's calls, the decoded
// bytes the message charged and its peak memory. The goal: 2 s of CPU a row.
//
//   mail_budgets_bench [megabytes]    (default 25)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/mail/in_child.h"
#include "filter/converters.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/header/object.h"
#include "mail/multipart/multipart.h"
#include "mime/fields/capabilities.h"
#include "mime/fields/to_string.h"
#include "resolver/names/lib_idn.h"

using namespace Zorvane;

namespace {

/** what a row took: CPU seconds, libidn's calls, the decoded bytes charged, peak memory; and the items it read */
struct Figures
{
    double cpu = 0;
    size_t calls = 0, decoded = 0;
    long peakKilobytes = 0;
    size_t items = 0;
};

std::string dearHost(size_t i)
{
    std::string host = "d" + std::to_string(i) + ".";
    for (int n = 0; n < 63; ++n) host += "\xE0\xBD\xB7";
    return host;
}

std::string partsMessage(size_t bytes)
{
    std::string text = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
    for (size_t i = 0; text.size() < bytes; ++i) text += "From: a@" + dearHost(i) + "\r\n\r\nHi.\r\n--b\r\n";
    return text;
}

std::string toFields(size_t bytes)
{
    constexpr size_t perField = 1000;
    std::string text = "From: a@example.com\r\n";
    for (size_t i = 0; text.size() < bytes;) {
        text += "To: ";
        for (size_t n = 0; n < perField; ++n, ++i) text += (n ? ", r@" : "r@") + dearHost(i);
        text += "\r\n";
    }
    return text + "\r\nHi.\r\n";
}

std::string tsciiPost(size_t bytes)
{
    // "kaaveeri" and a number in TSCII, base64, for each recipient
    std::string text = "From: list@example.org\r\nSubject: =?TSCII?B?qqvFqg==?=\r\nTo: ";
    for (size_t i = 0; text.size() < bytes; ++i)
        text += (i ? ",\r\n =?TSCII?B?qqvFqiA=?=" : "=?TSCII?B?qqvFqiA=?=") + std::string(" <r") + std::to_string(i) +
                "@example.org>";
    return text + "\r\n\r\nHi.\r\n";
}

/** the items of the address fields of an Object's header */
size_t readAddresses(const Mime::Header &header)
{
    size_t items = 0;
    for (const Mime::Line &line : header.lines()) {
        if (line.key().same("from", 4)) {
            const Mime::Mailboxes list(line.value().data(), line.value().size(), false);
            for (const auto &mailbox : list.mailboxes()) items += mailbox->address().utf8().empty() ? 0 : 1;
        } else if (line.key().same("to", 2)) {
            const Mime::Targets list(line.value().data(), line.value().size(), false);
            for (const auto &target : list.targets()) items += target->members().size();
        }
    }
    return items;
}

/** the row's message made, then read, in a process of its own: the CPU is the read's, the peak both's */
Figures measure(const std::function<std::string()> &make,
                const std::function<size_t(const std::string &, Figures &)> &read)
{
    return Bench::inChild<Figures>([&] {
        Figures figures;
        const std::string text = make();
        const size_t calls = Dns::LibIDN::conversions();
        const double start = Bench::processCpu();
        figures.items = read(text, figures);
        figures.cpu = Bench::processCpu() - start;
        figures.calls = Dns::LibIDN::conversions() - calls;
        figures.peakKilobytes = Bench::statusKilobytes("VmHWM:");
        return figures;
    });
}

/** a list post read so many times, then written again with every field made again */
size_t postRead(const std::string &text, int reads, Figures &figures)
{
    const Mime::Object object(text);
    size_t items = 0;
    for (int read = 0; read < reads; ++read) items += readAddresses(object.header());
    Mime::ToString sink;
    object.header().encode(Mime::Capabilities(true, true, {998, 78}), &sink, false);
    figures.decoded = object.charsets().decoding().decoded;
    return items + (sink.text().empty() ? 0 : 1);
}

size_t partsRead(const std::string &text, bool copies, Figures &figures)
{
    const Mime::Object message(text);
    const Filter::Converters::Scope scope(message.charsets());
    const Mime::Multipart body(message.body(), message.bodySize(), Mime::Separator("b", 1));
    size_t items = 0;
    for (const Mime::Part &part : body.parts()) {
        if (copies) {
            const Mime::Object one(std::string(part.text(), part.preamble()));
            items += readAddresses(one.header());
        } else {
            const Mime::Object one(part.text(), part.preamble());
            items += readAddresses(one.header());
        }
    }
    figures.decoded = message.charsets().decoding().decoded;
    return items;
}

}

int main(int argc, char **argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 25;
    const size_t bytes = megabytes << 20;
    const auto parts = [&] { return partsMessage(bytes); };
    const auto fields = [&] { return toFields(bytes); };
    const auto post = [&] { return tsciiPost(bytes); };
    const struct Row
    {
        const char *what;
        std::function<std::string()> make;
        std::function<size_t(const std::string &, Figures &)> read;
    } rows[] = {
        {"parts read as views", parts,
         [](const std::string &text, Figures &figures) { return partsRead(text, false, figures); }},
        {"parts made from copies", parts,
         [](const std::string &text, Figures &figures) { return partsRead(text, true, figures); }},
        {"To fields through an Object", fields,
         [](const std::string &text, Figures &) {
             const Mime::Object object(text);
             return readAddresses(object.header());
         }},
        {"To fields of a standalone Header", fields,
         [](const std::string &text, Figures &) {
             const Mime::Header header(text.data(), text.size());
             return readAddresses(header);
         }},
        {"TSCII list post read and written again", post,
         [](const std::string &text, Figures &figures) { return postRead(text, 1, figures); }},
        {"TSCII list post read three times and written again", post,
         [](const std::string &text, Figures &figures) { return postRead(text, 3, figures); }},
    };
    std::printf("%-52s %8s %9s %12s %9s %9s\n", "row", "CPU s", "libidn", "decoded", "peak MB", "items");
    for (const Row &row : rows) {
        const Figures figures = measure(row.make, row.read);
        std::printf("%-52s %8.2f %9zu %12zu %9.1f %9zu\n", row.what, figures.cpu, figures.calls, figures.decoded,
                    double(figures.peakKilobytes) / 1024, figures.items);
    }
    return 0;
}
