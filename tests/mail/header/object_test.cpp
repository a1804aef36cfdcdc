/*
 * Tests how Object takes in a whole message. A string moved in is kept, and the body points into
 * it; a const string is copied. When the header does not parse, a moved-in string is handed back
 * unchanged. One message whose parameters and names use many charsets is read on separate threads
 * to check that each kind of read opens no more converters than Converters::charsetsPerMessage.
 */
#include "mail/header/object.h"

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../filter/charset_names.h"
#include "filter/converters.h"
#include "filter/string.h"
#include "mail/address/targets.h"
#include "mail/header/errors.h"

using namespace Zorvane::Mime;

namespace {

const std::string message = "From: a@example.com\r\nTo: b@example.com\r\n\r\n" + std::string(100000, 'x');

}

TEST(Object, AMessageGivenUpIsTakenOverNotCopied)
{
    std::string text = message;
    const char *bytes = text.data();
    Object object(std::move(text));
    // the body is read where the given text held it
    EXPECT_EQ(object.body(), bytes + message.find("\r\n\r\n") + 4);
    EXPECT_EQ(object.bodySize(), 100000u);
    ASSERT_EQ(object.header().size(), 2u);
    EXPECT_EQ(object.header().lines()[1].value().view(), "b@example.com");
}

TEST(Object, AMessageKeptByTheCallerIsCopied)
{
    const Object object(message);
    // The constructor copied the message, so the body address differs from the caller's buffer
    // while its bytes match.
    EXPECT_NE(object.body(), message.data() + message.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::string(object.body(), object.bodySize()), std::string(100000, 'x'));
}

TEST(Object, AMessageGivenUpWhoseHeaderDoesNotReadIsGivenBack)
{
    const std::string broken = "From: a@example.com\r\nthis is no field\r\n\r\n" + std::string(100000, 'x');
    std::string text = broken;
    try {
        Object object(std::move(text));
        FAIL() << "read";
    } catch (const ParseError &error) {
        EXPECT_STREQ(error.what(), "Missing colon");
    }
    // nothing lost: the caller may keep or refuse it
    EXPECT_EQ(text, broken);
}

namespace {

// a message whose Content-Type parameters and To names rotate through 100 charsets
std::string manyCharsetsMessage(size_t items)
{
    // Each item adds an extended parameter "pN*=charset''aN" and a mailbox named by the encoded
    // word "=?charset?q?n?=". Because i % 100 picks the charset, 3000 items use each of the 100
    // charsets 30 times.
    std::string type = "Content-Type: multipart/mixed; boundary=x", to = "To: ";
    for (size_t i = 0; i < items; ++i) {
        const std::string charset = CharsetNames::manyCharsets[i % 100];
        type += "; p" + std::to_string(i) + "*=" + charset + "''a" + std::to_string(i);
        to += (i == 0 ? "=?" : ", =?") + charset + "?q?n?= <a" + std::to_string(i) + "@example.com>";
    }
    return "From: a@example.com\r\n" + type + "\r\n" + to + "\r\n\r\nHi.\r\n";
}

}

TEST(Object, AMessageOfManyCharsetsOpensAConverterForEachOfTheBoundAtMost)
{
    using Zorvane::Filter::Converters;
    const Object object(manyCharsetsMessage(3000));
    // Index 2 is the To field, after From and Content-Type. The Line is copied so that later reads
    // can use it.
    const Line to = object.header().lines()[2];
    // each read on a thread of its own, which keeps no converter from an earlier one
    const std::vector<std::pair<const char *, std::function<void()>>> reads = {
        {"valid", [&] { EXPECT_TRUE(object.header().valid()); }},
        {"multipart", [&] { EXPECT_TRUE(object.header().multipart()); }},
        {"written",
         [&] {
             std::string written;
             Zorvane::Filter::String sink(&written);
             object.header().encode(Capabilities(true, true, {998, 78}), &sink, true);
             EXPECT_GT(written.size(), 50000u);
         }},
        {"addresses",
         [&] {
             const Targets list(to.value().data(), to.value().size(), false);
             EXPECT_EQ(list.targets().size(), 3000u);
         }},
        {"the addresses and their names read one by one, after the list",
         [&] {
             const Targets list(to.value().data(), to.value().size(), false);
             size_t named = 0;
             for (const auto &target : list.targets())
                 for (const auto &member : target->members()) named += member->name().name() == "n";
             // the names of the bound's charsets decoded (30 items each), those of the others left out
             EXPECT_GT(named, 0u);
             // Each charset names 30 mailboxes, so no more than 30 names for each charset within
             // the bound can decode to "n".
             EXPECT_LE(named, 30 * Converters::charsetsPerMessage);
         }},
        {"the To line written alone",
         [&] {
             std::string written;
             Zorvane::Filter::String sink(&written);
             to.encode(Capabilities(true, true, {998, 78}), &sink, true);
             EXPECT_GT(written.size(), 50000u);
         }},
        {"all of them, the message's",
         [&] {
             // Opening the message's own charsets Scope puts every read below under one shared
             // bound.
             const Converters::Scope charsets(object.charsets());
             EXPECT_TRUE(object.header().valid());
             EXPECT_TRUE(object.header().multipart());
             std::string written;
             Zorvane::Filter::String sink(&written);
             object.header().encode(Capabilities(true, true, {998, 78}), &sink, true);
             const Targets list(to.value().data(), to.value().size(), false);
             // Only every 150th item is indexed, so its name is read one by one after the list has
             // been built.
             for (size_t i = 0; i < 3000; i += 150) list.targets()[i];
         }},
    };
    for (const auto &[name, read] : reads) {
        SCOPED_TRACE(name);
        std::thread([&] {
            // The growth of Converters::opened() is measured around each read on its own fresh
            // thread, so no converter left over from an earlier read is counted or reused.
            const uint64_t before = Converters::opened();
            read();
            EXPECT_LE(Converters::opened() - before, Converters::charsetsPerMessage);
        }).join();
    }
}
