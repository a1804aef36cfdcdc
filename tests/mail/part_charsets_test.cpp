// The charsets of one message are bounded however its parts and fields are
// read: a part read as a message of its own, a list read from its text, an
// Object made while a Scope is open.
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "filter/converters.h"
#include "mail/address/mailboxes.h"
#include "mail/header/object.h"
#include "mail/multipart/multipart.h"

using namespace Zorvane;
using Filter::Converters;

namespace {

// 49 charsets iconv knows, none of them the same conversion into UTF-8
std::string charsetOf(size_t i)
{
    static const char *const names[] = {
        "iso-8859-1",   "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",   "iso-8859-7",
        "iso-8859-8",   "iso-8859-9",   "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",
        "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
        "windows-1257", "windows-1258", "koi8-r",       "koi8-u",       "koi8-ru",      "koi8-t",       "ibm437",
        "ibm850",       "ibm852",       "ibm855",       "ibm857",       "ibm860",       "ibm861",       "ibm862",
        "ibm863",       "ibm864",       "ibm865",       "ibm866",       "ibm869",       "cp737",        "cp1125",
        "mac-cyrillic", "macintosh",    "tis-620",      "viscii",       "armscii-8",    "pt154",        "hp-roman8"};
    static_assert(sizeof names / sizeof names[0] == 49);
    return names[i % 49];
}

/** a multipart message of so many parts, each a From naming 32 charsets of the 49 from its own first */
std::string message(size_t parts)
{
    std::string text = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
    for (size_t part = 0; part < parts; ++part) {
        text += "From: ";
        for (size_t word = 0; word < 32; ++word) text += "=?" + charsetOf(part * 32 + word) + "?q?=E4?= ";
        text += "<a@example.com>\r\nContent-Type: text/plain; a*=" + charsetOf(part * 32 + 40) +
                "''%E4\r\n\r\nHi.\r\n--b\r\n";
    }
    return text;
}

/** each part read as a message of its own: its header checked, its From and every name in it read */
size_t readParts(const Mime::Object &object)
{
    size_t names = 0;
    const Mime::Multipart body(object.body(), object.bodySize(), Mime::Separator("b", 1));
    for (const Mime::Part &part : body.parts()) {
        const Mime::Object one(part.text(), part.preamble());
        EXPECT_TRUE(one.header().valid());
        const Mime::Value &from = one.header().get("from");
        const Mime::Mailboxes list(from.data(), from.size(), false);
        for (const auto &mailbox : list.mailboxes()) names += mailbox->name().name().size();
    }
    return names;
}

}

TEST(MessageCharsets, PartsReadOneByOneAsMessagesOpenNoMoreConvertersThanTheMessageMay)
{
    const size_t parts = 300;
    const Mime::Object object(message(parts));
    // the words of the first part, and its parameter, decoded before the bound is reached
    const uint64_t before = Converters::opened();
    EXPECT_GT(readParts(object), 0u);
    EXPECT_LE(Converters::opened() - before, Converters::charsetsPerMessage);
    EXPECT_EQ(object.charsets().size(), Converters::charsetsPerMessage);
}

TEST(MessageCharsets, AnObjectMadeWhileAScopeIsOpenJoinsItsMessage)
{
    const Mime::Object outer(std::string("From: a@example.com\r\n\r\nX: a part of it\r\n"));
    {
        const Converters::Scope scope(outer.charsets());
        const Mime::Object inner(std::string("From: b@example.com\r\n\r\nHi.\r\n"));
        EXPECT_EQ(&inner.charsets(), &outer.charsets());
    }
    // with none open, an unrelated message is one of its own
    const Mime::Object other(std::string("From: c@example.com\r\n\r\nHi.\r\n"));
    EXPECT_NE(&other.charsets(), &outer.charsets());
    // and a text within the message, read on its own, is the message
    const Mime::Object part(outer.body(), outer.bodySize());
    EXPECT_EQ(&part.charsets(), &outer.charsets());
    EXPECT_EQ(Converters::budgetOf(outer.header().get("from").data()).get(), &outer.charsets());
}

TEST(MessageCharsets, AMessageGoneLeavesNoBudgetBehindForTheTextsThatFollow)
{
    std::shared_ptr<Converters::Budget> first;
    {
        const Mime::Object object(message(2));
        EXPECT_GT(readParts(object), 0u);
        first = Converters::budgetOf(object.body());
        EXPECT_EQ(first.get(), &object.charsets());
    }
    const std::string text = message(2);
    EXPECT_NE(Converters::budgetOf(text.data()).get(), first.get());
}
