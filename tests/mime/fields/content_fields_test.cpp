/*
 * Table tests for the four content header fields: ContentType, ContentDisposition,
 * ContentTransferEncoding and ContentID. Each table feeds text to a constructor or static reader
 * and compares the parts read, or the text of what it throws through Support::thrownText, which
 * the tables show gives "no error" when nothing was thrown. Writing is checked both through str
 * and through the tracked helper, which counts the header name into the line length. Further tests
 * pin down that parsed types and names point into the caller's text, and that the static
 * multipart, refusal and find checks agree with what the constructors accept.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "filter/line_tracker.h"
#include "filter/string.h"
#include "mime/fields/content_disposition.h"
#include "mime/fields/content_id.h"
#include "mime/fields/content_transfer_encoding.h"
#include "mime/fields/content_type.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Mime;
using namespace std::string_literals;

namespace {

// the field written in the line-length form after a header name
std::string tracked(const Encodable &field, const std::string &name = "Content-Type: ")
{
    std::string output;
    Zorvane::Filter::String sink(&output);
    Zorvane::Filter::LineTracker tracker(&sink);
    // The header name goes into the tracker first so the field's line breaks count its width; in
    // the Writing table this moves a break in a long name from 71 letters to 70.
    tracker.process(name);
    field.encode(Capabilities::standard(), &tracker, false);
    return output;
}

}

TEST(ContentType, Parsing)
{
    // main and sub hold the expected halves in any case, since the checks ignore case: "TEXT"
    // matches text/html.
    struct Case
    {
        std::string text;
        std::string type;
        const char *main;
        const char *sub;
        std::string charset;
    };
    // In the last case charset=x/y is skipped because a slash is invalid in a strict value, so the
    // later charset=z is the one read. A boundary is not a charset, so the multipart case reads an
    // empty charset.
    const std::vector<Case> cases = {
        {"text/html; charset=utf-8", "text/html", "TEXT", "HTML", "utf-8"},
        {"   text/html", "text/html", "text", "html", ""},
        {"Text/Plain;charset=x", "Text/Plain", "text", "plain", "x"},
        {"application/x-www-form-urlencoded; charset=utf-8", "application/x-www-form-urlencoded", "application",
         "x-www-form-urlencoded", "utf-8"},
        {"multipart/mixed; boundary=\"a b\"", "multipart/mixed", "multipart", "mixed", ""},
        {"image/svg+xml; charset=x/y; charset=z", "image/svg+xml", "image", "svg+xml", "z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ContentType type(c.text, true);
        EXPECT_EQ(type.type().str(), c.type);
        EXPECT_TRUE(type.type().main(c.main));
        EXPECT_TRUE(type.type().sub(c.sub));
        EXPECT_TRUE(type.type().equals(c.type));
        // A prefix of the main type or an empty subtype never matches.
        EXPECT_FALSE(type.type().main("tex"));
        EXPECT_FALSE(type.type().sub(""));
        EXPECT_EQ(type.params().get("charset"), c.charset);
    }
    std::string text = "application/x-www-form-urlencoded; charset=utf-8";
    ContentType form(text.data(), text.size(), true);
    EXPECT_TRUE(form.type().equals("APPLICATION/X-WWW-FORM-URLENCODED"));
    // equals compares only the type and subtype, ignoring case, never the parameters.
    EXPECT_FALSE(form.type().equals("application/x-www-form-urlencoded; charset=utf-8"));
}

TEST(ContentType, Errors)
{
    struct Case
    {
        std::string text;
        bool strict;
        std::string error;
    };
    // Strict reading refuses white space before the semicolon, and a tab, a byte above ASCII or a
    // control byte inside the type. A multipart type needs a usable boundary: boundary=x/y is
    // skipped as invalid, so it counts as missing, and the message repeats the whole text. Without
    // strict the missing boundary is accepted, and a broken parameter such as junk is stepped over
    // rather than thrown.
    const std::vector<Case> cases = {
        {"text/html ;charset=x", true, "invalid content-type"},
        {"text/ht\tml", true, "invalid content-type"},
        {"text/h\xc3\xa9", true, "invalid content-type"},
        {"text/h\x01", true, "invalid content-type"},
        {"text", true, "no subtype in content-type"},
        {"text/", true, "no subtype in content-type"},
        {"text/;charset=x", true, "no subtype in content-type"},
        {";", true, "no subtype in content-type"},
        {"", true, "no maintype in content-type"},
        {" \t\r\n", true, "no maintype in content-type"},
        {"/html", true, "no maintype in content-type"},
        {"text/html/x", true, "only one slash can be used in a content-type"},
        {"multipart/mixed", true, "boundary missing for content-type: multipart/mixed"},
        {"Multipart/Mixed; charset=x", true, "boundary missing for content-type: Multipart/Mixed; charset=x"},
        {"multipart/mixed; boundary=x/y", true, "boundary missing for content-type: multipart/mixed; boundary=x/y"},
        {"multipart/mixed", false, "no error"},
        {"multipart/mixed; boundary=abc", true, "no error"},
        {"text/html; junk", true, "no error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // The temporary is made only for its throw; the thrown text is compared whole.
        EXPECT_EQ(Support::thrownText([&] { ContentType(c.text.data(), c.text.size(), c.strict); }), c.error);
    }
}

TEST(ContentType, DefaultNames)
{
    struct Case
    {
        std::string text;
        const char *name;
    };
    // Names come from type and subtype, ignoring case, with image/jpg and image/JPEG both giving
    // image.jpg. A type not in the list, or a near miss such as image/pn, gives nullptr.
    const std::vector<Case> cases = {
        {"text/html", "index.html"},
        {"TEXT/HTML", "index.html"},
        {"text/plain", "index.txt"},
        {"image/gif", "image.gif"},
        {"image/JPEG", "image.jpg"},
        {"image/jpg", "image.jpg"},
        {"image/png", "image.png"},
        {"image/svg+xml", "image.svg"},
        {"video/avi", "video.avi"},
        {"video/mp4", "video.mp4"},
        {"application/zip", "compressed.zip"},
        {"application/x-zip-compressed", "compressed.zip"},
        {"application/gzip", "compressed.gz"},
        {"application/octet-stream", nullptr},
        {"image/pn", nullptr},
        {"text/csv", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ContentType type(c.text, true);
        // EXPECT_STREQ cannot be given a null expectation, so the null case is checked on its own.
        if (c.name) EXPECT_STREQ(type.defaultName(), c.name);
        else EXPECT_EQ(type.defaultName(), nullptr);
    }
}

TEST(ContentType, Writing)
{
    struct Case
    {
        std::string text;
        std::string plain;
        std::string tracked;
    };
    const std::string letters(100, 'a');
    // str(true) puts a space after each semicolon and keeps the text's case. A quoted value keeps
    // its two spaces in the plain form, but the tracked form shows one. An extended value is
    // written back with lower-case escapes. The 100-letter name is split into two sections: 71 and
    // 29 letters plain, 70 and 30 when the header name is counted.
    const std::vector<Case> cases = {
        {"Text/Plain;charset=x", "Text/Plain; charset=x", "Content-Type: Text/Plain; charset=x"},
        {"text/plain; name=\"a  b\"", "text/plain; name=\"a  b\"", "Content-Type: text/plain; name=\"a b\""},
        {"text/plain; title*=utf-8''caf%C3%A9", "text/plain; title*=utf-8''caf%c3%a9",
         "Content-Type: text/plain; title*=utf-8''caf%c3%a9"},
        {"text/plain; name=" + letters,
         "text/plain; \r\n name*0=" + std::string(71, 'a') + ";\r\n name*1=" + std::string(29, 'a'),
         "Content-Type: text/plain;\r\n name*0=" + std::string(70, 'a') + ";\r\n name*1=" + std::string(30, 'a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ContentType type(c.text, true);
        EXPECT_EQ(type.str(true), c.plain);
        EXPECT_EQ(tracked(type), c.tracked);
        // what is written parses back to the same value
        std::string again = type.str(false);
        ContentType reparsed(again, true);
        EXPECT_EQ(reparsed.str(false), again);
    }
}

TEST(ContentDisposition, ParsingAndErrors)
{
    struct Case
    {
        std::string text;
        std::string token;
        std::string filename;
        size_t parameters;
        std::string error;
    };
    // A quoted filename keeps its space, and an extended one is decoded to UTF-8. An empty value,
    // white space alone or a leading semicolon has no token; an underscore, a space before the
    // semicolon or a byte above ASCII makes the token invalid.
    const std::vector<Case> cases = {
        {"attachment; filename=report.pdf", "attachment", "report.pdf", 1, "no error"},
        {"inline", "inline", "", 0, "no error"},
        {"  form-data; name=\"f\"; filename=\"a b.txt\"", "form-data", "a b.txt", 2, "no error"},
        {"attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf", "attachment", "r\xc3\xa9sum\xc3\xa9.pdf", 1, "no error"},
        {"", "", "", 0, "no content-disposition value"},
        {"   ", "", "", 0, "no content-disposition value"},
        {"; filename=a", "", "", 0, "no content-disposition value"},
        {"attach_ment", "", "", 0, "invalid content-disposition"},
        {"attachment ; filename=a", "", "", 0, "invalid content-disposition"},
        {"attach\xc3\xa9", "", "", 0, "invalid content-disposition"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // These stay empty when the constructor throws, since the lambda stops before filling
        // them; the table expects exactly that.
        std::string token, filename;
        size_t parameters = 0;
        EXPECT_EQ(Support::thrownText([&] {
                      ContentDisposition disposition(c.text);
                      token = disposition.setting().str();
                      filename = disposition.params().get("filename");
                      parameters = disposition.params().size();
                  }),
                  c.error);
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(filename, c.filename);
        EXPECT_EQ(parameters, c.parameters);
    }
}

TEST(ContentDisposition, Writing)
{
    std::string text = "Attachment;filename=\"a b.txt\"";
    ContentDisposition disposition(text);
    EXPECT_EQ(disposition.str(true), "Attachment; filename=\"a b.txt\"");
    EXPECT_EQ(tracked(disposition, "Content-Disposition: "), "Content-Disposition: Attachment; filename=\"a b.txt\"");
}

TEST(ContentTransferEncoding, Parsing)
{
    struct Case
    {
        std::string text;
        int value;
        std::string error;
    };
    // The values 0 to 4 follow the five names in the order listed. Case and surrounding white
    // space, line end included, do not matter, but anything else around or inside the name is
    // refused, and value then keeps the -1 it started with.
    const std::vector<Case> cases = {
        {"quoted-printable", 0, "no error"},
        {" Base64 ", 1, "no error"},
        {"8BIT", 2, "no error"},
        {"\t7bit\r\n", 3, "no error"},
        {"binary", 4, "no error"},
        {"base64x", -1, "unknown transfer encoding"},
        {"base 64", -1, "unknown transfer encoding"},
        {"base6", -1, "unknown transfer encoding"},
        {"", -1, "unknown transfer encoding"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        int value = -1;
        EXPECT_EQ(Support::thrownText([&] { value = ContentTransferEncoding::parse(c.text.data(), c.text.size()); }),
                  c.error);
        EXPECT_EQ(value, c.value);
    }
    // equals ignores case and the trailing spaces of the first text within its given length, but a
    // shorter name never matches.
    EXPECT_TRUE(ContentTransferEncoding::equals("7bit  ", 6, "7BIT", 4));
    EXPECT_FALSE(ContentTransferEncoding::equals("7bi", 3, "7bit", 4));
}

TEST(ContentTransferEncoding, WritingAndCompatibility)
{
    struct Case
    {
        int value;
        std::string name;
        bool standard;
    };
    // Standard capabilities take only quoted-printable, base64 and 7bit. The utf8 capabilities
    // take every value, even one written as unknown, such as 7 or -1.
    const std::vector<Case> cases = {
        {0, "quoted-printable", true}, {1, "base64", true},   {2, "8bit", false},     {3, "7bit", true},
        {4, "binary", false},          {7, "unknown", false}, {-1, "unknown", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        ContentTransferEncoding encoding(c.value);
        EXPECT_EQ(encoding.str(false), c.name);
        EXPECT_EQ(Capabilities::standard().compatible(encoding), c.standard);
        EXPECT_TRUE(Capabilities::utf8().compatible(encoding));
    }
    // The length 7 counts the leading space, which is skipped as in parsing.
    ContentTransferEncoding parsed(" base64", 7);
    EXPECT_EQ(parsed.value(), ContentTransferEncoding::base64);
}

TEST(ContentID, ParsingAndErrors)
{
    struct Case
    {
        std::string text;
        std::string id;
        std::string error;
    };
    // White space and line ends before the identifier are skipped, and text after its closing > is
    // ignored. The identifier must open and close with angle brackets and hold no control byte: CR
    // LF, NUL, tab and DEL are all refused. The message repeats the whole input.
    const std::vector<Case> cases = {
        {"<part1@example.com>", "<part1@example.com>", "no error"},
        {" \t<a@b> trailing text", "<a@b>", "no error"},
        {"\r\n <a@b>\r\n", "<a@b>", "no error"},
        {"<a@b", "", "Invalid content-id: <a@b"},
        {"a@b>", "", "Invalid content-id: a@b>"},
        {"", "", "Invalid content-id: "},
        {"   ", "", "Invalid content-id:    "},
        {"x <a@b>", "", "Invalid content-id: x <a@b>"},
        {"<a\r\nBcc: x@y>", "", "Invalid content-id: <a\r\nBcc: x@y>"},
        {"<a\nb>", "", "Invalid content-id: <a\nb>"},
        // the text of the error ends at the zero byte
        {"<a\0b>"s, "", "Invalid content-id: <a"},
        {"<a\tb>", "", "Invalid content-id: <a\tb>"},
        {"<a\x7f>", "", "Invalid content-id: <a\x7f>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string id;
        // id keeps its empty start when the constructor throws, because the assignment never runs.
        EXPECT_EQ(Support::thrownText([&] { id = ContentID(c.text.data(), c.text.size()).id(); }), c.error);
        EXPECT_EQ(id, c.id);
    }
}

TEST(ContentID, SetRefusesControlCharactersAndKeepsTheOldId)
{
    ContentID id("<a@b>", 5);
    // set skips white space before the identifier just as the constructor does.
    id.set(" <c@d>", 6);
    EXPECT_EQ(id.id(), "<c@d>");
    std::string injected = "<e@f>\r\nBcc: x@y";
    // the text after the identifier is ignored, so the line end never gets in
    id.set(injected.data(), injected.size());
    EXPECT_EQ(id.id(), "<e@f>");
    std::string inside = "<e\r\nBcc: x@y>";
    // The refused set throws the constructor's message and leaves the identifier as it was.
    EXPECT_EQ(Support::thrownText([&] { id.set(inside.data(), inside.size()); }),
              "Invalid content-id: <e\r\nBcc: x@y>");
    EXPECT_EQ(id.id(), "<e@f>");
    // Both writers give the kept identifier alone, with no trace of the refused text.
    EXPECT_EQ(id.str(false), "<e@f>");
    EXPECT_EQ(tracked(id, "Content-ID: "), "Content-ID: <e@f>");
}

// The type, the token and the parameter names point into the parsed text;
// parameter values and the content id are copies.
TEST(ContentFieldsLifetime, ATemporaryTextCannotBeParsed)
{
    // Each field can be built from a const string but not from an rvalue string, so a temporary,
    // freed at the end of its statement, cannot become the text that the field's parts point into.
    static_assert(std::is_constructible_v<ContentType, const std::string &, bool>);
    static_assert(!std::is_constructible_v<ContentType, std::string &&, bool>);
    static_assert(std::is_constructible_v<ContentDisposition, const std::string &>);
    static_assert(!std::is_constructible_v<ContentDisposition, std::string &&>);
}

TEST(ContentFieldsLifetime, CopiesShareTheTextAndWorkWhileItLives)
{
    // The value holds a pair of sections, so the copy also writes a joined parameter, name=ab,
    // after charset.
    auto text = std::make_unique<std::string>("text/plain; charset=utf-8; name*0=a; name*1=b");
    std::unique_ptr<ContentType> copy;
    {
        ContentType original(*text, true);
        // The copy is made from the original, which is destroyed before the copy is used; only the
        // text must outlive it.
        copy = std::make_unique<ContentType>(original);
    }
    EXPECT_EQ(copy->str(true), "text/plain; charset=utf-8; name=ab");
    EXPECT_TRUE(copy->type().equals("TEXT/PLAIN"));
    // The charset is taken as a std::string before the text is freed, so it survives both resets.
    std::string charset = copy->params().get("charset");
    copy.reset();
    text.reset();
    EXPECT_EQ(charset, "utf-8");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ContentFieldsLifetimeDeathTest, AFieldUsedAfterItsTextIsGoneIsReported)
{
    // Under AddressSanitizer, writing the field after its text is freed must be reported as
    // heap-use-after-free; the test exists only in sanitized builds.
    EXPECT_DEATH(
        {
            auto text = std::make_unique<std::string>("attachment; filename=a.txt");
            ContentDisposition disposition(*text);
            text.reset();
            (void)disposition.str(true);
        },
        "heap-use-after-free");
}
#endif

TEST(ContentType, MultipartIsToldAsTheStrictReaderTellsIt)
{
    struct Case
    {
        std::string text;
        bool multipart;
    };
    // The cases follow the parameter rules. A boundary joined from sections counts, but a section
    // 1 alone does not. An extended boundary of an unknown charset is dropped when it stands alone
    // but kept as a section 0. Junk after a value ends the list, and empty or nameless parameters
    // are stepped over. White space before the semicolon or a malformed type refuses everything.
    const std::vector<Case> cases = {
        {"multipart/mixed; boundary=x", true},
        {"Multipart/Mixed; BOUNDARY=\"x y\"", true},
        {"multipart/mixed", false},
        {"text/plain; boundary=x", false},
        {"multipart/mixed; boundary*0=a; boundary*1=b", true},
        {"multipart/mixed; boundary*1=b", false},
        {"multipart/mixed; boundary*=utf-8''x", true},
        {"multipart/mixed; boundary*=x-no-such-charset''x", false},
        {"multipart/mixed; boundary*0*=x-no-such-charset''x", true},
        {"multipart/mixed; boundary=x/y", false},
        {"multipart/mixed; a=1 junk; boundary=x", false},
        {"multipart/mixed; ; =1; a; boundary=x", true},
        {"multipart/mixed; (unfinished boundary=x", false},
        {"multipart/mixed ; boundary=x", false},
        {"multipart//mixed; boundary=x", false},
        {"/mixed; boundary=x", false},
        {"multipart/; boundary=x", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        bool read = false;
        try {
            read = ContentType(c.text, true).type().main("multipart");
        } catch (const std::runtime_error &) {}
        EXPECT_EQ(read, c.multipart);
        EXPECT_EQ(ContentType::multipart(c.text.data(), c.text.size()), c.multipart);
    }
}

TEST(ContentFields, RefusalsWithoutAThrowAreWhatTheConstructorsThrow)
{
    // a header's writer asks these before it makes a field: a value one accepts and the other refuses
    // would be written as read though valid, or made though broken
    const std::vector<std::string> texts = {
        "text/plain",
        "text/plain; charset=utf-8",
        "multipart/mixed",
        "multipart/mixed; boundary=x",
        "x",
        "/plain",
        "text/",
        "a/b/c",
        "text/pl\xC3\xA4in",
        " ",
        "",
        "inline",
        "attachment; a=b",
        ";",
        "at tachment",
        "base64",
        " 7BIT ",
        "8bit x",
        "<a@b.example>",
        " <a>",
        "<a",
        "<a\nb>",
        "x",
        "\xC3\xA4",
    };
    // Each text is tried against all four fields, whether or not it is meant for that field.
    for (const std::string &text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        const char *type = ContentType::refusal(text.data(), text.size(), true);
        const std::string typeThrown = Support::thrownText([&] { ContentType(text, true); });
        EXPECT_EQ(type == nullptr, typeThrown == "no error");
        if (type != nullptr) {
            // For a type only the start must match, because the multipart message goes on with the
            // text itself.
            EXPECT_EQ(typeThrown.rfind(type, 0), 0u) << typeThrown;
        }
        const char *disposition = ContentDisposition::refusal(text.data(), text.size());
        // The disposition's refusal must equal the thrown text exactly, with null standing for "no
        // error".
        EXPECT_EQ(disposition ? std::string(disposition) : std::string("no error"),
                  Support::thrownText([&] { ContentDisposition(text.data(), text.size()); }));
        // For the transfer encoding, find answering unknownValue must coincide with the
        // constructor throwing.
        EXPECT_EQ(ContentTransferEncoding::find(text.data(), text.size()) == ContentTransferEncoding::unknownValue,
                  Support::thrownText([&] { ContentTransferEncoding(text.data(), text.size()); }) != "no error");
        const std::string_view id = ContentID::find(text.data(), text.size());
        const std::string idThrown = Support::thrownText([&] { ContentID(text.data(), text.size()); });
        // An empty find means a throw; otherwise the id found is the one the constructor keeps.
        EXPECT_EQ(id.empty(), idThrown != "no error");
        if (!id.empty()) {
            EXPECT_EQ(ContentID(text.data(), text.size()).id(), id);
        }
    }
}
