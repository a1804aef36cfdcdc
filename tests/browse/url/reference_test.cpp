#include "browse/url/reference.h"

#include <string>

#include <gtest/gtest.h>

#include "browse/url/url.h"
#include "support/fixtures/thrown.h"

using Zorvane::Browse::removeDotSegments;
using Zorvane::Browse::resolveReference;
using Zorvane::Browse::schemeLength;
using Zorvane::Browse::Url;

namespace {

struct Case
{
    const char *reference, *target;
};

constexpr char base[] = "http://a/b/c/d;p?q";

}

TEST(Reference, NormalExamplesResolveAgainstTheBase)
{
    const Case cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolveReference(base, c.reference), c.target);
    }
}

TEST(Reference, AbnormalExamplesStayInsideTheAuthority)
{
    const Case cases[] = {
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        // the strict reading: a reference with a scheme stands for itself
        {"http:g", "http:g"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolveReference(base, c.reference), c.target);
    }
}

TEST(Reference, BaseWithoutPathGetsTheRootSlash)
{
    const Case cases[] = {
        {"x", "http://h/x"},
        {"./x", "http://h/x"},
        {"../x", "http://h/x"},
        {"?q", "http://h?q"},
        {"HTTPS://Other:8443/p", "HTTPS://Other:8443/p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolveReference("http://h", c.reference), c.target);
    }
}

TEST(Reference, OnlyALeadingSchemeAndColonMakeAReferenceAbsolute)
{
    constexpr size_t none = std::string_view::npos;
    const struct
    {
        const char *reference;
        size_t length;
    } cases[] = {
        {"http://h/", 4},       {"a+b-c.d9:x", 8},    {"mailto:x", 6},      {"/login?next=https://a/b", none},
        {"x?y=http://z", none}, {"1http://h/", none}, {"ht tp://h/", none}, {"//h/p", none},
        {":x", none},           {"abc", none},        {"", none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(schemeLength(c.reference), c.length);
    }
}

TEST(Reference, DotSegmentsAreRemovedFromPaths)
{
    const Case cases[] = {
        {"/a/b/c/./../../g", "/a/g"}, {"mid/content=5/../6", "mid/6"}, {"/..", "/"}, {"/a/..", "/"}, {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(removeDotSegments(c.reference), c.target);
    }
}

TEST(Reference, TargetThatIsNoUrlIsRefusedByUrl)
{
    EXPECT_EQ(Support::thrownText([] { Url(Url(std::string(base)), "g:h"); }), "Invalid URL g:h");
    EXPECT_EQ(Url(Url(std::string(base)), "../g#s").str(), "http://a/b/g");
}
