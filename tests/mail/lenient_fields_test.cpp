// An address list read leniently skips each broken item at no exception,
// whatever the item holds (a comment or quoted string where a domain should
// be, a second at sign, a literal no resolver reads, a host name IDNA
// refuses), and a field whose comment or quoted string never ends is
// refused at none either, as is an Authentication-Results value of one or a
// property that is no address: a header may hold millions of such items or
// fields. Counted in exceptions thrown.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/results/authentication_results.h"
#include "support/fixtures/thrown_count.h"

using namespace Zorvane::Mime;

namespace {

// each exception is counted, so a shape of some ten thousand items tells
constexpr size_t shapeSize = 100 * 1000;

std::string repeated(std::string text, const std::string &unit)
{
    text.reserve(shapeSize + unit.size() + 64);
    while (text.size() < shapeSize) text += unit;
    return text;
}

struct Case
{
    const char *name;
    const char *item;
};

// broken items that are not plain, each refused by the reader of one mailbox
const std::vector<Case> brokenItems{
    {"comment after the at sign", "a@(c)"},
    {"quoted string after the at sign", "a@\"b\""},
    {"two at signs", "a@b@c"},
    {"two at signs, a name", "A <a@b@c>"},
    {"literal of no address", "a@[1.2.3.999]"},
    {"literal of the wrong family", "a@[IPv6:1.2.3.4]"},
    {"literal after a comment", "a@(c)[x]"},
    {"host IDNA refuses", "a@-b.example"},
    {"host IDNA refuses, a name", "\"A\" <a@b_c.example>"},
    {"host IDNA refuses, a comment", "(c) a@b.c-"},
    {"escape before the at sign", "a\\b@c.d"},
    {"encoded word hiding a line break", "=?utf-8?q?a=0Ab?=@c.d"},
};

}

TEST(LenientAddressItems, BrokenItemsAreRefusedAsTheReaderOfOneRefusesThem)
{
    for (const Case &c : brokenItems) {
        SCOPED_TRACE(c.name);
        bool accepted = true;
        try {
            accepted = Mailbox(c.item, std::strlen(c.item), false).consumed() == std::strlen(c.item);
        } catch (const std::exception &) {
            accepted = false;
        }
        EXPECT_FALSE(accepted);
        const std::string list = std::string("x@y.z, ") + c.item + ", u@v.w";
        Support::ThrownCount thrown;
        const Mailboxes mailboxes(list.data(), list.size(), false);
        const Targets targets(list.data(), list.size(), false);
        EXPECT_EQ(thrown.count(), 0u);
        ASSERT_EQ(mailboxes.size(), 2u);
        EXPECT_EQ(mailboxes.mailboxes()[1]->address().utf8(), "u@v.w");
        EXPECT_EQ(targets.size(), 2u);
        // the strict reading still throws the reader's error
        EXPECT_ANY_THROW(Mailboxes(list.data(), list.size(), true));
    }
}

TEST(LenientAddressItems, HostNamesAreRefusedAsTheReaderOfOneRefusesThem)
{
    // the quick check of a plain item's host name against the reader
    for (const std::string host :
         {"-b.example", "b-.example", "b.example-", "b_c.example", "b.c_", "B.Example", "b--c.example",
          "xn--bcher-kva.example", "b.c.", "b\xc3\xa4.example", "b\xc3\xa4-.example", "1.2", "b.c\x7f"}) {
        SCOPED_TRACE(host);
        const std::string item = "a@" + host;
        bool accepted = true;
        try {
            accepted = Mailbox(item.data(), item.size(), false).consumed() == item.size();
        } catch (const std::exception &) {
            accepted = false;
        }
        const std::string list = "x@y.z, " + item + ", u@v.w";
        EXPECT_EQ(Mailboxes(list.data(), list.size(), false).size(), accepted ? 3u : 2u);
        EXPECT_EQ(Targets(list.data(), list.size(), false).size(), accepted ? 3u : 2u);
    }
}

TEST(LenientAddressItems, ListsOfBrokenItemsThrowNoExceptionEach)
{
    for (const Case &c : brokenItems) {
        SCOPED_TRACE(c.name);
        const std::string text = repeated("a@example.com, ", std::string(c.item) + ", ");
        Support::ThrownCount thrown;
        const Mailboxes mailboxes(text.data(), text.size(), false);
        EXPECT_EQ(mailboxes.size(), 1u);
        const Targets targets(text.data(), text.size(), false);
        EXPECT_EQ(targets.size(), 1u);
        const std::string group = "G: " + text + ";";
        const Targets members(group.data(), group.size(), false);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members.targets()[0]->members().size(), 1u);
        EXPECT_EQ(thrown.count(), 0u);
    }
}

TEST(LenientAddressItems, NamesInCharsetsNoConverterKnowsThrowNoExceptionEach)
{
    // the mailboxes are valid: the words no converter reads are dropped from the name
    const std::string text = repeated("", "=?x-unknown?q?a?= B <a@example.com>, ");
    Support::ThrownCount thrown;
    const Mailboxes mailboxes(text.data(), text.size(), false);
    EXPECT_EQ(thrown.count(), 0u);
    ASSERT_GT(mailboxes.size(), 1000u);
    EXPECT_EQ(mailboxes.mailboxes()[0]->name().name(), "B");
}

TEST(LenientAddressItems, FieldsWhoseCommentOrQuotedStringNeverEndsThrowNone)
{
    // each value on its own, as a receiver reads each field of a header
    const std::vector<Case> values{
        {"comment", "a@b.c ("},
        {"comment after the at sign", "a@(b"},
        {"quoted string", "\"a"},
        {"quoted string after a name", "A \"b <a@b.c>"},
        {"escape at the end of a quoted string", "a@b.c, \"a\\"},
        {"group of an unfinished comment", "G: a@b.c, (x"},
    };
    const size_t fields = 20000;
    for (const Case &c : values) {
        SCOPED_TRACE(c.name);
        const std::string value = c.item;
        Support::ThrownCount thrown;
        size_t read = 0;
        for (size_t i = 0; i < fields; ++i) {
            read += Mailboxes(value.data(), value.size(), false).size();
            read += Targets(value.data(), value.size(), false).size();
        }
        EXPECT_EQ(thrown.count(), 0u);
        // what stood before the broken part is kept
        const Mailboxes mailboxes(value.data(), value.size(), false);
        EXPECT_EQ(read, fields * (mailboxes.size() + Targets(value.data(), value.size(), false).size()));
    }
}

TEST(LenientAuthenticationResults, ValuesWhoseCommentOrQuotedStringNeverEndsThrowNone)
{
    struct Value
    {
        const char *text;
        // the results read, or -1 for a value refused
        int results;
    };
    const std::vector<Value> values{
        {"\"mx.example.com", -1},
        {"mx.example.com; (", 0},
        {"mx.example.com; dkim=pass (", 0},
        {"mx.example.com; dkim=pass reason=\"a", 0},
        {"mx.example.com; dkim=pass reason=a (", 0},
        {"mx.example.com; spf=pass; dkim (", 1},
        // a broken property runs to the end of the value: the result is kept
        {"mx.example.com; dkim=pass header.b=\"a", 1},
        {"mx.example.com; dkim=pass header.b=@\"a", 1},
        {"mx.example.com; dkim=pass header.i=(a", 1},
        {"mx.example.com; dkim=pass header (", 0},
        {"mx.example.com; dkim=pass smtp.mailfrom=\"a\".\"b", 1},
    };
    const size_t fields = 20000;
    for (const Value &value : values) {
        SCOPED_TRACE(value.text);
        const size_t size = std::strlen(value.text);
        const char *refused = nullptr;
        const AuthenticationResults once(value.text, size, refused);
        EXPECT_EQ(refused == nullptr ? int(once.results().size()) : -1, value.results);
        Support::ThrownCount thrown;
        for (size_t i = 0; i < fields; ++i) {
            const AuthenticationResults results(value.text, size, refused);
            (void)results;
        }
        EXPECT_EQ(thrown.count(), 0u);
        // the strict reading still throws
        if (value.results != 1) {
            EXPECT_ANY_THROW(AuthenticationResults(value.text, size, true));
        }
    }
}

TEST(LenientAuthenticationResults, BrokenPropertiesThrowNoExceptionEach)
{
    // values a mailbox reader starts on and refuses (no domain of a dot, no
    // at sign after a quoted local part), and a value of no character
    for (const char *property :
         {" smtp.mailfrom=a@b", " smtp.mailfrom=\"a\"b", " smtp.mailfrom=a.b@c", " header.b=<"}) {
        SCOPED_TRACE(property);
        const std::string text = repeated("mx.example.com; dkim=pass", property);
        Support::ThrownCount thrown;
        const AuthenticationResults results(text.data(), text.size(), false);
        EXPECT_EQ(thrown.count(), 0u);
        ASSERT_EQ(results.results().size(), 1u);
        EXPECT_EQ(results.results().front().method(), "dkim");
    }
}
