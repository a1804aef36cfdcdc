#include "browse/url/url.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/thrown.h"

using Zorvane::Browse::Param;
using Zorvane::Browse::Url;

namespace {

Url url(const char *text) { return Url(text, strlen(text)); }

std::string part(const char *start, size_t length) { return start == nullptr ? "<none>" : std::string(start, length); }

}

TEST(Url, FindsEveryPartAndDropsTheFragment)
{
    struct Case
    {
        const char *text, *kept, *user, *password, *host, *port, *path, *query;
    };
    const Case cases[] = {
        {"http://u:p@h:8080/a/b?x=1&y=2#frag", "http://u:p@h:8080/a/b?x=1&y=2", "u", "p", "h", "8080", "/a/b?x=1&y=2",
         "x=1&y=2"},
        {"http://h:8080/?v=a@b", "http://h:8080/?v=a@b", "<none>", "<none>", "h", "8080", "/?v=a@b", "v=a@b"},
        {"http://u@h/", "http://u@h/", "u", "<none>", "h", "<none>", "/", "<none>"},
        {"https://h/x", "https://h/x", "<none>", "<none>", "h", "<none>", "/x", "<none>"},
        {"http://h", "http://h", "<none>", "<none>", "h", "<none>", "<none>", "<none>"},
        {"http://h:/x", "http://h:/x", "<none>", "<none>", "h", "", "/x", "<none>"},
        {"http://h/p?", "http://h/p?", "<none>", "<none>", "h", "<none>", "/p?", ""},
        {"http://h?q=1", "http://h?q=1", "<none>", "<none>", "h", "<none>", "<none>", "q=1"},
        {"http://u:p@h?q", "http://u:p@h?q", "u", "p", "h", "<none>", "<none>", "q"},
        {"http://h/a#b?c", "http://h/a", "<none>", "<none>", "h", "<none>", "/a", "<none>"},
        {"http://u:@h/", "http://u:@h/", "u", "", "h", "<none>", "/", "<none>"},
        {"http://h/a:b@c", "http://h/a:b@c", "<none>", "<none>", "h", "<none>", "/a:b@c", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Url u = url(c.text);
        const Url::Pointers &p = u.pointers();
        EXPECT_EQ(u.str(), c.kept);
        EXPECT_EQ(part(p.user(), p.userLength()), c.user);
        EXPECT_EQ(part(p.password(), p.passwordLength()), c.password);
        EXPECT_EQ(part(p.host(), p.hostLength()), c.host);
        EXPECT_EQ(part(p.port(), p.portLength()), c.port);
        EXPECT_EQ(part(p.path(), p.pathLength()), c.path);
        EXPECT_EQ(part(p.query(), p.queryLength()), c.query);
        EXPECT_STREQ(u.hostname().ascii(), "h");
    }
}

TEST(Url, PortsAndEffectivePorts)
{
    struct Case
    {
        const char *text;
        uint16_t port, effective;
    };
    const Case cases[] = {
        {"https://h/x", 0, 443},
        {"HTTP://h", 0, 80},
        {"HtTpS://h", 0, 443},
        {"ftp://h/", 0, 0},
        {"http://h:/x", 0, 0},
        {"http://h:8080/", 8080, 8080},
        {"https://h:65535", 65535, 65535},
        {"http://h:80?q", 80, 80},
        {"http://u:p@h:81/", 81, 81},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(url(c.text).port(), c.port);
        EXPECT_EQ(url(c.text).effectiveport(), c.effective);
    }
}

TEST(Url, InvalidTextsAreRefusedWithTheirText)
{
    struct Case
    {
        const char *text, *error;
    };
    const Case cases[] = {
        {"h/path", "Invalid URL h/path"},
        {"http:/h", "Invalid URL http:/h"},
        {"nothing#http://h", "Invalid URL nothing"},
        {"", "Invalid URL "},
        // a port that would wrap round to another one, or is no number
        {"http://h:65536/", "Invalid URL http://h:65536/"},
        {"http://h:99999999999999999999/", "Invalid URL http://h:99999999999999999999/"},
        {"http://h:8a/", "Invalid URL http://h:8a/"},
        {"http://h:-1/", "Invalid URL http://h:-1/"},
        // no host to connect to
        {"http:///path", "Invalid URL http:///path"},
        {"http://u@/path", "Invalid URL http://u@/path"},
        {"http://:80/", "Invalid URL http://:80/"},
        // peer bytes in an error text stay on one line
        {"bad\r\nX-Injected: 1", "Invalid URL bad\\r\\nX-Injected: 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Support::thrownText([&] { url(c.text); }), c.error);
    }
}

TEST(Url, ZeroByteInTheHostIsRefused)
{
    const char text[] = "http://good.example\0.evil.example/";
    EXPECT_EQ(Support::thrownText([&] { Url(text, sizeof text - 1); }),
              "Invalid URL http://good.example\\x00.evil.example/");
}

TEST(Url, ErrorTextOfALongUrlIsCut)
{
    std::string text = "no-scheme/" + std::string(5000, 'a');
    std::string error = Support::thrownText([&] { Url(text.data(), text.size()); });
    EXPECT_LT(error.size(), 300u);
    EXPECT_EQ(error.substr(0, 22), "Invalid URL no-scheme/");
    EXPECT_EQ(error.substr(error.size() - 3), "...");
}

TEST(Url, HostsTheStrictRulesRefuseAreRefused)
{
    // a bracketed IPv6 literal is no host of this URL type: its first ":" is the port
    for (const char *text : {"http://[::1]:80/", "http://ho st/", "http://h_st/", "http://a@b@c/"}) {
        SCOPED_TRACE(text);
        EXPECT_ANY_THROW(url(text));
    }
}

TEST(Url, EncodeAppendsFormEncodedText)
{
    Url u = url("http://h/");
    const char input[] = "a b&c/\xc3\xa9-._~";
    u.encode(input, strlen(input));
    EXPECT_EQ(u.str(), "http://h/a+b%26c%2f%c3%a9-._~");
    // the positions follow the longer text
    EXPECT_EQ(part(u.pointers().path(), u.pointers().pathLength()), "/a+b%26c%2f%c3%a9-._~");
}

TEST(Url, QueryPairsAreVisitedDecodedInOrder)
{
    struct Case
    {
        const char *text;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string> raw;
    };
    const Case cases[] = {
        {"http://h/p?a=1&b=x%2By+z&c", {{"a", "1"}, {"b", "x+y z"}, {"c", ""}}, {"a=1", "b=x%2By+z", "c"}},
        {"http://h/p?&a=1&&b=2&", {{"", ""}, {"a", "1"}, {"", ""}, {"b", "2"}}, {"", "a=1", "", "b=2"}},
        {"http://h/p?", {}, {}},
        {"http://h/p", {}, {}},
        {"http://h/p?a=b=c", {{"a", "b=c"}}, {"a=b=c"}},
        // digits are not checked: "z" counts as 35, and 35 * 16 | 35 keeps 0x33 in a byte
        {"http://h/p?%41%4a%6b=%zz", {{"AJk", "3"}}, {"%41%4a%6b=%zz"}},
        // an unfinished escape ends its part
        {"http://h/p?a=x%4&b=%", {{"a", "x"}, {"b", ""}}, {"a=x%4", "b=%"}},
        {"http://h/p?a%00b=1", {{std::string("a\0b", 3), "1"}}, {"a%00b=1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string> raw;
        url(c.text).traverse([&](const Param &param) {
            pairs.emplace_back(param.name(), param.value());
            raw.emplace_back(param.data(), param.size());
            return true;
        });
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(raw, c.raw);
    }
}

TEST(Url, TraverseStopsWhenTheFunctionSaysSo)
{
    std::vector<std::string> names;
    url("http://h/?a=1&b=2&c=3").traverse([&](const Param &param) {
        names.push_back(param.name());
        return param.name() != "b";
    });
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(Url, GetAndContainsCompareDecodedNames)
{
    Url u = url("http://h/p?a=1&b=x%2By+z&c&b=second&a%20b=s");
    EXPECT_EQ(u.get("b"), "x+y z");
    EXPECT_EQ(u.get("a"), "1");
    EXPECT_EQ(u.get("a b"), "s");
    EXPECT_EQ(u.get("d"), "");
    EXPECT_EQ(u.get("c"), "");
    EXPECT_TRUE(u.contains("c"));
    EXPECT_TRUE(u.contains("a b"));
    EXPECT_FALSE(u.contains("d"));
    EXPECT_FALSE(u.contains("B"));
    EXPECT_FALSE(url("http://h/p").contains(""));
}

TEST(Url, EditsGiveTheExpectedText)
{
    struct Case
    {
        const char *text;
        std::function<void(Url &)> edit;
        const char *result;
    };
    const Case cases[] = {
        {"http://h/p?a=1&b=2&c=3", [](Url &u) { u.remove("b"); }, "http://h/p?a=1&c=3"},
        {"http://h/p?a=1", [](Url &u) { u.remove("a"); }, "http://h/p"},
        {"http://h/p?a=1&b=2&a=3", [](Url &u) { u.remove("a"); }, "http://h/p?b=2"},
        {"http://h/p?a=1&", [](Url &u) { u.remove("a"); }, "http://h/p"},
        {"http://h/p?", [](Url &u) { u.remove("a"); }, "http://h/p?"},
        {"http://h/p", [](Url &u) { u.remove("a"); }, "http://h/p"},
        {"http://h/p?x%3D=1&y=2", [](Url &u) { u.remove("x="); }, "http://h/p?y=2"},
        {"http://h", [](Url &u) { u.add("k", "v w"); }, "http://h/?k=v+w"},
        {"http://h/p", [](Url &u) { u.add("k", "v w"); }, "http://h/p?k=v+w"},
        {"http://h/p?a=1", [](Url &u) { u.add("k", "v w"); }, "http://h/p?a=1&k=v+w"},
        {"http://h/p?a=1&", [](Url &u) { u.add("k", "v w"); }, "http://h/p?a=1&k=v+w"},
        {"http://h/p?", [](Url &u) { u.add("k", "v"); }, "http://h/p?k=v"},
        {"http://h?a=1", [](Url &u) { u.add("k", "v"); }, "http://h?a=1&k=v"},
        {"http://h/p", [](Url &u) { u.add("a&b", "c=d"); }, "http://h/p?a%26b=c%3dd"},
        {"http://h/old?q=1", [](Url &u) { u.path("x", 1); }, "http://h/x?q=1"},
        {"http://h/old?q=1", [](Url &u) { u.path("", 0); }, "http://h?q=1"},
        {"http://h/old?q=1", [](Url &u) { u.path("/a/b", 4); }, "http://h/a/b?q=1"},
        {"http://h/old?", [](Url &u) { u.path("n", 1); }, "http://h/n"},
        {"http://h", [](Url &u) { u.path("n", 1); }, "http://h/n"},
        {"http://h?q", [](Url &u) { u.path("n", 1); }, "http://h/n?q"},
        {"http://u:p@h:1/old", [](Url &u) { u.path("new", 3); }, "http://u:p@h:1/new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Url u = url(c.text);
        c.edit(u);
        EXPECT_EQ(u.str(), c.result);
        // the positions are those of the new text
        Url fresh = url(c.result);
        EXPECT_EQ(part(u.pointers().path(), u.pointers().pathLength()),
                  part(fresh.pointers().path(), fresh.pointers().pathLength()));
        EXPECT_EQ(part(u.pointers().query(), u.pointers().queryLength()),
                  part(fresh.pointers().query(), fresh.pointers().queryLength()));
        EXPECT_TRUE(u == fresh);
    }
}

TEST(Url, AddedPairsComeBackDecoded)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"plain", "value"}, {"a b", "c+d"}, {"&=?#", "%%"}, {"\xc3\xa9t\xc3\xa9", "\x01\x7f\xff"}, {"", ""}};
    Url u = url("http://h/p");
    for (const auto &pair : pairs) u.add(pair.first.c_str(), pair.second.c_str());
    std::vector<std::pair<std::string, std::string>> seen;
    u.traverse([&](const Param &param) {
        seen.emplace_back(param.name(), param.value());
        return true;
    });
    EXPECT_EQ(seen, pairs);
    for (const auto &pair : pairs) {
        u.remove(pair.first.c_str());
        EXPECT_FALSE(u.contains(pair.first.c_str()));
    }
    EXPECT_EQ(u.str(), "http://h/p");
}

TEST(Url, RelativeLocations)
{
    struct Case
    {
        const char *base, *location, *result;
    };
    const Case cases[] = {
        {"http://h/dir/page?q", "/new", "http://h/new"},
        {"http://h/dir/page?q", "other", "http://h/dir/other"},
        {"http://h/dir/page?q=/x/y", "other", "http://h/dir/other"},
        {"http://h/dir/", "a?b=1", "http://h/dir/a?b=1"},
        {"https://h:8443/a/x", "/b", "https://h:8443/b"},
        // a base without a path gets its "/"
        {"http://h", "x", "http://h/x"},
        {"http://h", "/x", "http://h/x"},
        {"http://h?q", "x", "http://h/x"},
        {"http://h:81", "x", "http://h:81/x"},
        // another host with the base's scheme
        {"https://h/a", "//other/b", "https://other/b"},
        // no scheme and no "//": a relative path, whose first segment is ":"
        {"https://h/a", "://other/b", "https://h/://other/b"},
        {"http://h/a/b/c", "../y", "http://h/a/y"},
        {"http://h/a/b?q", "?r", "http://h/a/b?r"},
        {"http://h/a/b?q", "", "http://h/a/b?q"},
        {"http://h/a/b", "./../../../z", "http://h/z"},
        // a fragment is never part of a URL
        {"http://h/a/x", "/b#frag", "http://h/b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.location);
        Url u(url(c.base), c.location);
        EXPECT_EQ(u.str(), c.result);
        EXPECT_TRUE(u == url(c.result));
    }
}

TEST(Url, RelativeLocationWithABadPortIsRefused)
{
    EXPECT_EQ(Support::thrownText([] { Url(url("http://h/a"), "//h:70000/x"); }), "Invalid URL http://h:70000/x");
}

TEST(Url, OrderingFollowsSchemeUserHostPortAndPath)
{
    struct Case
    {
        const char *smaller, *larger;
    };
    const Case cases[] = {
        {"http://a/x", "http://b/a"},    {"http://h/a", "https://h/a"},
        {"http://h/x", "http://h:1/x"},  {"http://h", "http://h/"},
        {"http://h/a", "http://h:80/a"}, {"http://a@h/", "http://b@h/"},
        {"http://h/", "http://a@h/"},    {"http://u:a@h/", "http://u:b@h/"},
        {"http://h:2/", "http://h:10/"}, {"http://h/a?x=1", "http://h/a?x=2"},
        {"http://h/A", "http://h/a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.smaller) + " < " + c.larger);
        Url a = url(c.smaller), b = url(c.larger);
        EXPECT_TRUE(a < b);
        EXPECT_FALSE(b < a);
        EXPECT_FALSE(a == b);
    }
    for (auto [a, b] : {std::pair{"HTTP://H/a", "http://h/a"},
                        {"http://h/a#x", "http://h/a#y"},
                        {"HtTp://ExAmPlE.org/p?q", "http://example.ORG/p?q"}}) {
        SCOPED_TRACE(std::string(a) + " == " + b);
        EXPECT_TRUE(url(a) == url(b));
        EXPECT_FALSE(url(a) < url(b));
        EXPECT_FALSE(url(b) < url(a));
    }
}

TEST(Url, OrderingIsAStrictWeakOrderThatKeysMaps)
{
    const char *texts[] = {
        "http://h/",   "http://h",      "HTTP://h/",    "https://h/", "http://h:1/",
        "http://a@h/", "http://a:b@h/", "http://h/a?b", "http://h/a", "http://H/a",
        "ftp://h/",    "http://g/z",    "http://h:0/",  "http://h?x", "http://xn--bcher-kva.example/",
        "http://h/a#f"};
    std::vector<Url> urls;
    for (const char *text : texts) urls.push_back(url(text));
    for (const Url &a : urls) {
        EXPECT_FALSE(a < a);
        for (const Url &b : urls) {
            EXPECT_EQ(a == b, !(a < b) && !(b < a)) << a.str() << " " << b.str();
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
            for (const Url &c : urls) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
            }
        }
    }
    // the kept text parses again into an equal URL with the same parts
    for (const Url &u : urls) {
        Url again(u.str());
        EXPECT_TRUE(again == u) << u.str();
        EXPECT_EQ(again.str(), u.str());
        EXPECT_EQ(again.effectiveport(), u.effectiveport());
        EXPECT_EQ(again.pointers().pathLength(), u.pointers().pathLength());
    }
    std::map<Url, int> counts;
    for (const Url &u : urls) ++counts[u];
    // the written port is compared as a number, so ":0" is no port at all
    EXPECT_EQ(counts[url("http://h/")], 3);
    EXPECT_EQ(counts[url("http://h/a")], 3);
    std::vector<Url> sorted = urls;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

TEST(Url, UnicodeHostHasItsAsciiForm)
{
    Url u = url("http://b\xc3\xbc"
                "cher.example/x");
    EXPECT_STREQ(u.hostname().ascii(), "xn--bcher-kva.example");
    EXPECT_TRUE(u == url("http://xn--bcher-kva.example/x"));
}

TEST(Url, CopiesAndMovesKeepTheirOwnPositions)
{
    // short texts live inside the string object itself, so a copy or a move changes their address
    Url original = url("http://h/?a=1");
    Url copy = original;
    Url moved = std::move(copy);
    Url assigned = url("http://other/");
    assigned = moved;
    original.add("b", "2");
    for (const Url *u : {&moved, &assigned}) {
        EXPECT_EQ(u->str(), "http://h/?a=1");
        EXPECT_EQ(u->pointers().text(), u->text());
        EXPECT_EQ(u->get("a"), "1");
        EXPECT_FALSE(u->contains("b"));
        EXPECT_STREQ(u->hostname().ascii(), "h");
    }
    EXPECT_EQ(original.get("b"), "2");
}

TEST(UrlPointers, TextWithoutSchemeSeparator)
{
    Url::Pointers pointers;
    EXPECT_FALSE(pointers.initialize("h/x", 3));
    EXPECT_TRUE(pointers.reset("a://h", 5));
    EXPECT_EQ(pointers.hostLength(), 1u);
    EXPECT_EQ(Support::thrownText([] { Url::Pointers("h", 1); }), "Invalid URL h");
}
