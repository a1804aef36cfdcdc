#include "browse/download/file.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "browse/url/url.h"
#include "support/fixtures/thrown.h"

using Zorvane::Browse::File;
using Zorvane::Browse::Url;

namespace {

File stored(const std::string &url, const std::string &text)
{
    return File(std::make_shared<File::Members>(Url(url), text.data(), text.size(), false));
}

}

TEST(BrowseFile, NameComesFromDispositionThenTypeThenPath)
{
    struct Case
    {
        const char *url, *fields, *name, *type;
    };
    const Case cases[] = {
        {"http://h/dir/b.bin?x=1", "Content-Disposition: attachment; filename=a.txt\r\n", "a.txt", ""},
        {"http://h/dir/b.bin?x=1", "", "b.bin", ""},
        {"http://h/dir/b.bin", "Content-Type: Text/HTML; charset=utf-8\r\n", "b.bin", "Text/HTML"},
        {"http://h/x", "Content-Type: application/pdf; name=\"c.pdf\"\r\n", "c.pdf", "application/pdf"},
        {"http://h/x", "Content-Disposition: inline\r\nContent-Type: text/plain; name=d\r\n", "d", "text/plain"},
        {"http://h/dir/", "Content-Type: nonsense\r\n", "", ""},
        {"http://h", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.fields);
        File file = stored(c.url, std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\nbody");
        EXPECT_EQ(file.name(), c.name);
        EXPECT_EQ(file.type(), c.type);
        EXPECT_EQ(file.body(), "body");
    }
}

TEST(BrowseFile, StoredTextThatIsNoResponseIsRefused)
{
    std::string text = "not a response";
    EXPECT_FALSE(Support::thrownText([&] { stored("http://h/", text); }).empty());
}

TEST(BrowseFile, StoredBodyBeginsAfterTheEmptyLineHoweverItEnds)
{
    // a stored text is read as any head is: its lines and its empty line may end in a bare LF
    const char *heads[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\n",
        "HTTP/1.1 200 OK\nContent-Length: 4\n\n",
        "HTTP/1.1 200 OK\nContent-Length: 4\n\r\n",
    };
    for (const char *head : heads) {
        SCOPED_TRACE(head);
        EXPECT_EQ(stored("http://h/", std::string(head) + "body").body(), "body");
        // nothing after the head: an empty body, not a read beyond the text
        EXPECT_EQ(stored("http://h/", head).body(), "");
    }
}
