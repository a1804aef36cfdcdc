/*
 * Tests SPF macro expansion. Spec parses a target domain text and expands it through a callback
 * that gives each macro letter its value, then cuts the result to at most Spec::longest
 * characters, dropping whole labels from the left. Expand holds one macro's transformers, and its
 * transform applies them to a value, optionally building only a tail of a given length. Inputs
 * derives the sender, local part, domain and address values from the client address, HELO name and
 * sender.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resolver/spf/inputs.h"
#include "resolver/spf/target_domain.h"

using Zorvane::Dns::Spf2::Inputs;
using Zorvane::Dns::Spf2::Domain::Spec;
using Zorvane::Dns::Spf2::Macro::Expand;

namespace {

// Each letter's value is asked of inputs with the sender's domain as the current domain, so %{d}
// is the sender's domain.
std::string expand(const Inputs &inputs, const std::string &text)
{
    Spec spec(text);
    return spec.expand([&inputs](char letter) { return inputs.value(letter, inputs.domain()); });
}

struct Case
{
    const char *text;
    const char *expanded;
};

}

TEST(SpfMacro, ExamplesOfTheStandardExpandExactly)
{
    // %{d4} asks for more parts than the three there are and keeps all of them. %{l1r-} splits
    // "strong-bad" at '-', reverses to "bad.strong" and keeps the last part, "strong".
    const Inputs ipv4(DNS::Ip("192.0.2.3"), "mx.example.org", "strong-bad@email.example.com");
    const Case cases[] = {
        {"%{s}", "strong-bad@email.example.com"},
        {"%{o}", "email.example.com"},
        {"%{d}", "email.example.com"},
        {"%{d4}", "email.example.com"},
        {"%{d3}", "email.example.com"},
        {"%{d2}", "example.com"},
        {"%{d1}", "com"},
        {"%{dr}", "com.example.email"},
        {"%{d2r}", "example.email"},
        {"%{l}", "strong-bad"},
        {"%{l-}", "strong.bad"},
        {"%{lr}", "strong-bad"},
        {"%{lr-}", "bad.strong"},
        {"%{l1r-}", "strong"},
        {"%{ir}.%{v}._spf.%{d2}", "3.2.0.192.in-addr._spf.example.com"},
        {"%{lr-}.lp._spf.%{d2}", "bad.strong.lp._spf.example.com"},
        {"%{lr-}.lp.%{ir}.%{v}._spf.%{d2}", "bad.strong.lp.3.2.0.192.in-addr._spf.example.com"},
        {"%{ir}.%{v}.%{l1r-}.lp._spf.%{d2}", "3.2.0.192.in-addr.strong.lp._spf.example.com"},
        {"%{d2}.trusted-domains.example.net", "example.com.trusted-domains.example.net"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand(ipv4, c.text), c.expanded);
    }
    const Inputs ipv6(DNS::Ip("2001:db8::cb01"), "mx.example.org", "strong-bad@email.example.com");
    // For IPv6, %{ir} gives the 32 nibbles in reverse order joined by dots, and %{v} gives "ip6".
    EXPECT_EQ(expand(ipv6, "%{ir}.%{v}._spf.%{d2}"),
              "1.0.b.c.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6._spf.example.com");
}

TEST(SpfMacro, EscapesUpperCaseAndTransformers)
{
    const Inputs inputs(DNS::Ip("192.0.2.3"), "helo.example.org", "first-last+tag@x.example.com");
    const Case cases[] = {
        {"%%.%_.%-.example.com", "%. .%20.example.com"},
        // an upper-case letter asks for the value URL-escaped
        {"%{S}.example.com", "first-last%2Btag%40x.example.com.example.com"},
        {"%{L+}.example.com", "first-last.tag.example.com"},
        // 'R' reverses like 'r'
        {"%{dR}.example.com", "com.example.x.example.com"},
        {"%{d2R}.example.com", "example.x.example.com"},
        // a huge digit keeps every part
        {"%{d99999999999999999999999}.example.com", "x.example.com.example.com"},
        {"%{h}.example.com", "helo.example.org.example.com"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand(inputs, c.text), c.expanded);
    }
}

TEST(SpfMacro, TransformationOfTrailingDots)
{
    const Case cases[] = {
        {"%{d2}", "y.z"},
        {"%{dr}", "z.y.x"},
        {"%{d}", "x.y.z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // transform applies only the macro's transformers to a value given directly, with no
        // Inputs.
        EXPECT_EQ(Expand(c.text, false).transform("x.y.z"), c.expanded);
    }
    // Without transformers, the trailing dot stays. With %{d1}, "x.y.z." splits into x, y, z and
    // an empty last part, and only that empty part is kept. %{d2} keeps "z" and the empty part,
    // and the dot between them is dropped, giving "z".
    EXPECT_EQ(Expand("%{d}", false).transform("x.y.z."), "x.y.z.");
    EXPECT_EQ(Expand("%{d1}", false).transform("x.y.z."), "");
    EXPECT_EQ(Expand("%{d2}", false).transform("x.y.z."), "z");
}

TEST(SpfMacro, NullSenderAndSenderWithoutLocalPart)
{
    // An empty sender becomes postmaster at the HELO name, which is then also the domain.
    const Inputs null(DNS::Ip("192.0.2.3"), "helo.example.org", "");
    EXPECT_EQ(null.sender(), "postmaster@helo.example.org");
    EXPECT_EQ(null.domain(), "helo.example.org");
    EXPECT_EQ(expand(null, "%{l}.%{o}"), "postmaster.helo.example.org");
    // A sender with no local part gets "postmaster", and an empty HELO name makes %{h} expand to
    // nothing.
    const Inputs bare(DNS::Ip("192.0.2.3"), "", "@example.com");
    EXPECT_EQ(bare.sender(), "postmaster@example.com");
    EXPECT_EQ(expand(bare, "%{h}x.example.com"), "x.example.com");
}

TEST(SpfMacro, LongExpansionLosesWholeLabelsOnTheLeft)
{
    std::string local(60, 'a');
    // Four 60-character labels give 243 characters, and with ".example.com" 255, two over the
    // limit. Dropping the leftmost label and its dot removes 61 and leaves 194.
    local += '.' + std::string(60, 'b') + '.' + std::string(60, 'c') + '.' + std::string(60, 'd');
    const Inputs inputs(DNS::Ip("192.0.2.3"), "h.example", local + "@example.com");
    std::string name = expand(inputs, "%{l}.example.com");
    EXPECT_EQ(name, std::string(60, 'b') + '.' + std::string(60, 'c') + '.' + std::string(60, 'd') + ".example.com");
    EXPECT_LE(name.size(), 253u);
}

TEST(SpfMacro, HugeExpansionKeepsTheLabelsThatFitFromTheRight)
{
    // 12,000 macros of 200 characters each: 2.4 MB of one-character labels, which a cut made one
    // label at a time from the left would take minutes to shorten
    std::string local = "a";
    while (local.size() < 199) local += ".a";
    const Inputs inputs(DNS::Ip("192.0.2.3"), "h.example", local + "@example.com");
    std::string text;
    for (int index = 0; index < 12000; ++index) text += index % 2 ? "%{l}." : "%{l}-";
    text += "tail.example";
    Spec spec(text);
    auto values = [&inputs](char letter) { return inputs.value(letter, inputs.domain()); };
    // spec.string().expand gives the uncut expansion to compare against the cut one.
    std::string whole = spec.string().expand(values);
    std::string name = spec.expand(values);
    ASSERT_LE(name.size(), Spec::longest);
    ASSERT_GT(whole.size(), name.size());
    // the name is the end of the whole expansion, cut right after a dot, and the label before that dot would not fit
    EXPECT_EQ(whole.compare(whole.size() - name.size(), name.size(), name), 0);
    size_t cut = whole.size() - name.size();
    EXPECT_EQ(whole[cut - 1], '.');
    size_t previous = whole.rfind('.', cut - 2);
    EXPECT_GT(whole.size() - (previous == std::string::npos ? 0 : previous + 1), Spec::longest);
}

TEST(SpfMacro, CutAtTheLongestName)
{
    const Inputs inputs(DNS::Ip("192.0.2.3"), "h.example", std::string(300, 'q') + "@example.com");
    const std::string x245(245, 'x'), x244(244, 'x'), x300(300, 'x');
    const struct
    {
        std::string text;
        std::string expanded;
    } cases[] = {
        {x245 + ".example", x245 + ".example"},
        {"y." + x244 + ".example", x244 + ".example"},
        {x300 + ".example", "example"},
        // no dot left to cut at: nothing remains
        {"%{l}", ""},
        {"%{l}.%{l}", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(expand(inputs, c.text), c.expanded);
    }
}

TEST(SpfMacro, AMacroCutToItsTailReadsOnlyTheTail)
{
    // a sender of a 100 KB local part: each macro split the whole value
    // before the name kept its last 253 characters. The tail cut from the
    // value must end as the whole expansion does, and be built of little
    // more than the characters asked for
    std::string local;
    for (size_t i = 0; local.size() < 100000; ++i) local += "label" + std::to_string(i) + (i % 3 ? "." : "-");
    // The three trailing dots add three empty parts at the end of the split.
    const std::string dotted = local + "...";
    const struct
    {
        const char *macro;
        std::string value;
    } cases[] = {
        {"%{l}", local},   {"%{l1}", local},    {"%{l3}", local},     {"%{lr}", local},   {"%{l2r}", local},
        {"%{l-}", local},  {"%{l5r-.}", local}, {"%{L}", local},      {"%{L2r-}", local}, {"%{l}", dotted},
        {"%{l2}", dotted}, {"%{lr}", dotted},   {"%{l9999r}", local}, {"%{l1}", ""},      {"%{lr}", "a.b"},
    };
    // the transformers as the macro rules have them: split, reversed, the last parts kept, joined by dots
    auto whole = [](const Expand &expand, const std::string &value) {
        // without transformers the value is taken as it is
        if (expand.keep() == 0 && !expand.reverse() && expand.delimiters().empty()) return value;
        // With no delimiter given, the value splits at dots.
        const std::string delimiters = expand.delimiters().empty() ? "." : expand.delimiters();
        // parts starts with one empty string, so a leading delimiter yields an empty first part,
        // and the count of parts is always one more than the delimiters met.
        std::vector<std::string> parts(1);
        for (char c : value) {
            if (delimiters.find(c) != std::string::npos) parts.emplace_back();
            else parts.back() += c;
        }
        if (expand.reverse()) std::reverse(parts.begin(), parts.end());
        // A keep of zero, or one not smaller than the count of parts, keeps every part. For dotted
        // and %{l2}, the last two parts are both empty, join to ".", and trim to "".
        const size_t first = expand.keep() != 0 && expand.keep() < parts.size() ? parts.size() - expand.keep() : 0;
        std::string joined;
        for (size_t i = first; i < parts.size(); ++i) joined += (i > first ? "." : "") + parts[i];
        while (!joined.empty() && joined.back() == '.') joined.pop_back();
        return joined;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.macro + (" of " + std::to_string(c.value.size()) + " characters"));
        const Expand expand(c.macro, false);
        const std::string lower = whole(expand, c.value);
        // compared, not printed: the values are 100 KB
        EXPECT_TRUE(expand.transform(c.value) == (expand.upper() ? Expand("%{L}", false).transform(lower) : lower));
        for (size_t most : {size_t(1), size_t(64), size_t(254)}) {
            const std::string all = expand.transform(c.value);
            const std::string tail = expand.transform(c.value, most);
            const size_t kept = std::min(most, all.size());
            // The tail must hold at least min(most, all.size()) characters, and its end must equal
            // that many characters at the end of the full transform.
            ASSERT_GE(tail.size(), kept);
            EXPECT_TRUE(tail.compare(tail.size() - kept, kept, all, all.size() - kept, kept) == 0);
            // escaped, a character takes three
            EXPECT_LE(tail.size(), 3 * most);
        }
    }
}
