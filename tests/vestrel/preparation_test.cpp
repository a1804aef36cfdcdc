/*
 * Tests Preparation::of, which takes a parsed message, a body limit and, optionally, whether calls
 * are signed. It keeps the document's text, how many elements its top-level "results" has, whether
 * a result can be placed, and the request body with its size, content type and digest. with() and
 * published() splice a result's text into the kept text. Each splice is checked byte for byte
 * against the reference written(), which parses the document, appends the result and writes it
 * again.
 */
#include "vestrel/preparation.h"

#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "vestrel/digest.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// what writing the document with the result joined to its "results" gives: the text Preparation::with must match
std::string written(const std::string &document, const Value &result)
{
    Value message = Value::parse(document);
    Value results = message["results"];
    // A "results" that is missing or is no array (a string, object, null or zero) ends as a new
    // array whose only element is the result, so those cases expect their old value dropped.
    if (results.type() != Type::Array) {
        results = Value(Type::Array);
        message.set("results", results);
    }
    results.append(result);
    return message.json();
}

}

TEST(Preparation, TextWithAResultIsTheDocumentWrittenWithIt)
{
    Value result = Value::parse(R"({"ip": "127.0.0.1", "code": 0, "header": "HTTP/1.1 200 OK\r\n", "end": [0]})");
    struct Case
    {
        const char *name;
        std::string document;
        // Only a top-level array counts: "results nested only" has a "results" inside "data" and
        // expects 0.
        uint64_t results; // the elements "results" has
    };
    // Arrays, zeros, empty arrays and escapes are put near the document's end, where the result is
    // placed, so each kind of ending is checked against the writer's output.
    const Case cases[] = {
        {"no results", R"({"url": "http://example.com/", "data": {"a": [1, 2]}})", 0},
        {"last member an array", R"({"url": "http://example.com/", "values": [0, 0]})", 0},
        {"last member an empty array", R"({"url": "http://example.com/", "values": []})", 0},
        {"empty results", R"({"url": "http://example.com/", "results": [], "data": 0})", 0},
        {"results that end in a zero", R"({"url": "http://example.com/", "results": [0, [0], {"a": 0}]})", 3},
        {"results a string", R"({"results": "0", "url": "http://example.com/"})", 0},
        {"results an object", R"({"url": "http://example.com/", "results": {"code": 0}, "z": 1})", 0},
        {"results null", R"({"results": null})", 0},
        {"results zero", R"({"results": 0})", 0},
        {"results nested only", R"({"data": {"results": [0]}})", 0},
        {"empty document", "{}", 0},
        {"escapes and a NUL", "{\"url\": \"http://example.com/a/b\", \"s\": \"\\u0000\\\"/\\u00e9\"}", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Value message = Value::parse(c.document);
        ASSERT_FALSE(message.isNull());
        // Preparation keeps the text just as json() writes it, so text must equal this string.
        const std::string before = message.json();
        const Preparation preparation = Preparation::of(message, RequestBody::defaultLimit);
        // the document is given back as it came
        EXPECT_EQ(message.json(), before);
        EXPECT_EQ(preparation.text, before);
        EXPECT_EQ(preparation.results, c.results);
        EXPECT_EQ(preparation.with(result.json()), written(c.document, result));
        // The result is taken as any JSON text, not only an object: "0" gives the same output as
        // appending the number zero.
        EXPECT_EQ(preparation.with("0"), written(c.document, Value(0)));
        // published as pieces of the shared text, the same text; the shared text untouched
        const auto shared = std::make_shared<const std::string>(preparation.text);
        const PublishedText published = preparation.published(shared, result.json());
        EXPECT_EQ(published.whole(), written(c.document, result));
        EXPECT_EQ(published.size(), written(c.document, result).size());
        EXPECT_EQ(*shared, before);
    }
}

TEST(Preparation, LargeDocumentIsPublishedWithItsResultFromWhereItLies)
{
    const std::string data(3 * 1024 * 1024, 'x');
    const Value message = Value::parse(R"({"url": "http://example.com/", "data": ")" + data + R"("})");
    Preparation preparation = Preparation::of(message, RequestBody::defaultLimit);
    const Value result = Value::parse(R"({"code": 200, "header": ")" + std::string(20000, 'h') + R"("})");
    const std::string expected = preparation.with(result.json());
    // The text is moved out before published() is called, so published() reads the text from the
    // pointer it is given and only its positions from the preparation.
    const auto text = std::make_shared<const std::string>(std::move(preparation.text));
    const PublishedText published = preparation.published(text, result.json());
    EXPECT_EQ(published.whole(), expected);
    // the large pieces lie in the text itself; only the result's is made
    const AMQP::BodyPieces pieces = published.pieces();
    // Three pieces: the text up to where the result goes, the result with its separators, and the
    // rest. The first starts at the text's start and the last ends at its end, so the 3 MiB is not
    // copied. The middle piece stays under 30000, which covers the 20000 header bytes plus the
    // JSON around them.
    ASSERT_EQ(pieces.count(), 3u);
    EXPECT_EQ(pieces[0].data, text->data());
    EXPECT_EQ(pieces[2].data + pieces[2].size, text->data() + text->size());
    EXPECT_LT(pieces[1].size, 30000u);
}

TEST(Preparation, DocumentThatIsNoObjectHasNoPlaceForAResult)
{
    // An array, a string or a number has no member to place a result in, so with() gives the
    // document back unchanged and ignores "{ }".
    for (const char *document : {"[0, 1]", R"("text")", "0"}) {
        SCOPED_TRACE(document);
        const Preparation preparation = Preparation::of(Value::parse(document), RequestBody::defaultLimit);
        EXPECT_FALSE(preparation.placed);
        EXPECT_EQ(preparation.with("{ }"), Value::parse(document).json());
    }
}

TEST(Preparation, BodyIsMadeOnlyWithinTheLimit)
{
    const Value message = Value::parse(R"({"url": "http://example.com/", "data": {"a": [1, 2], "b": "x y"}})");
    const Preparation within = Preparation::of(message, RequestBody::defaultLimit);
    EXPECT_TRUE(within.built);
    // The array "a" becomes a repeated "a[]" key with its brackets percent-encoded, and the space
    // becomes "+".
    EXPECT_EQ(within.body, "a%5b%5d=1&a%5b%5d=2&b=x+y");
    EXPECT_EQ(within.size.bytes, within.body.size());
    EXPECT_EQ(within.contentType, RequestBody::formType);
    // A limit one byte under the body's length leaves it unbuilt and empty, yet size.bytes still
    // reports the full size.
    const Preparation past = Preparation::of(message, within.body.size() - 1);
    EXPECT_FALSE(past.built);
    EXPECT_TRUE(past.body.empty());
    EXPECT_EQ(past.size.bytes, within.size.bytes);
}

// A body made for a signed call has its "Digest" value made with it, beside
// the loop, so that the call makes no pass over the body; one that is not
// signed has none, nor one that is not made
TEST(Preparation, BodyOfASignedCallHasItsDigestMadeWithIt)
{
    const std::string data = R"("data": {"a": [1, 2], "b": "x y"})";
    struct Case
    {
        const char *name;
        std::string document;
        bool signing;
        size_t limit;
        bool digested;
    };
    const Case cases[] = {
        {"not signed", "{" + data + "}", false, RequestBody::defaultLimit, false},
        {"every call signed", "{" + data + "}", true, RequestBody::defaultLimit, true},
        {"a key id of its own", R"({"sign": {"id": "k"}, )" + data + "}", false, RequestBody::defaultLimit, true},
        {"a key file of its own", R"({"sign": {"key": "k.pem"}, )" + data + "}", false, RequestBody::defaultLimit,
         true},
        {"a body past the limit", "{" + data + "}", true, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A "sign" member with an id or a key brings a digest even when signing is false. A limit
        // of 4 keeps the body from being made, and with it the digest.
        const Preparation preparation = Preparation::of(Value::parse(c.document), c.limit, c.signing);
        EXPECT_EQ(preparation.digest.empty(), !c.digested);
        if (c.digested) {
            EXPECT_EQ(preparation.digest, Digest(preparation.body.data(), preparation.body.size()).value());
        }
    }
}
