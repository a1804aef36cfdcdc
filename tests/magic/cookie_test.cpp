/*
 * Tests the Cookie wrapper around libmagic. A PNG and plain text must be named the same way
 * whether given by path, by open descriptor or by buffer, and the first query must leave the
 * cookie loaded. A cookie built from a LibMagic whose library could not be opened stays empty and
 * answers null to every query, even after initialize(). A last check confirms that the process
 * library binds each of its six functions.
 */
#include "magic/cookie.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fixtures/files.h"

using namespace Zorvane::Magic;

namespace {

/** MAGIC_MIME: the MIME type with its character set, as the HTTP server asks */
constexpr int mimeFlags = 0x410;

/** a PNG chunk: big-endian length, type, data and a checksum left zero */
std::string chunk(const std::string &type, const std::string &data)
{
    // The length is written as four bytes, most significant first, so a 13-byte header gives 0, 0,
    // 0, 13.
    const size_t size = data.size();
    std::string bytes = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return bytes + type + data + std::string(4, '\0');
}

/**
 *  A 1x1 RGB PNG. libmagic reads the signature and the header chunk, not
 *  the checksums.
 */
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                        chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13)) +
                        chunk("IDAT", std::string("\x78\x9c\x63\xf8\x0f\x00\x01\x01\x01\x00", 10)) + chunk("IEND", "");

// Each test gets its own temporary file. path refers to it, so write() sets the content before a
// query.
class MagicFile : public ::testing::Test
{
protected:
    Support::TempFile file;
    const std::string &path = file.path;

    void write(const std::string &data) { Support::writeFile(path, data); }
};

// Turns a null answer into printable text, so EXPECT_EQ can compare it and show it on failure.
std::string text(const char *answer) { return answer ? answer : "(null)"; }

}

TEST_F(MagicFile, PngIsNamedByPathDescriptorAndBuffer)
{
    write(png);
    Cookie cookie(mimeFlags);
    ASSERT_FALSE(cookie.empty());
    EXPECT_FALSE(cookie.loaded());

    EXPECT_EQ(text(cookie.file(path.c_str())), "image/png; charset=binary");
    EXPECT_TRUE(cookie.loaded());

    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(text(cookie.descriptor(fd)), "image/png; charset=binary");
    close(fd);

    EXPECT_EQ(text(cookie.buffer(png.data(), png.size())), "image/png; charset=binary");
}

TEST_F(MagicFile, PlainTextGetsItsCharset)
{
    write("hello world\nsecond line\n");
    Cookie cookie(mimeFlags);
    EXPECT_EQ(text(cookie.file(path.c_str())), "text/plain; charset=us-ascii");
}

TEST(MagicCookie, WithoutLibmagicACookieIsEmptyAndAnswersNull)
{
    const char *absent[] = {"libzorvane_absent_magic.so", nullptr};
    // The only name listed is a library file that is not present, so neither the library nor the
    // open function binds.
    LibMagic magic(absent);
    EXPECT_FALSE(magic.library.valid());
    EXPECT_FALSE(magic.open.valid());

    Cookie cookie(magic, mimeFlags);
    EXPECT_TRUE(cookie.empty());
    EXPECT_EQ(cookie.file("/etc/hostname"), nullptr);
    EXPECT_EQ(cookie.descriptor(0), nullptr);
    EXPECT_EQ(cookie.buffer(png.data(), png.size()), nullptr);
    EXPECT_FALSE(cookie.loaded());
    // loading by hand: nothing to load, no libmagic function to call
    EXPECT_NO_THROW(cookie.initialize());
    // initialize() on an empty cookie leaves it unloaded, and later queries still answer null.
    EXPECT_FALSE(cookie.loaded());
    EXPECT_EQ(cookie.file("/etc/hostname"), nullptr);
}

TEST(MagicCookie, ProcessLibraryBindsAllSixFunctions)
{
    const LibMagic &magic = library();
    ASSERT_TRUE(magic.library.valid());
    for (bool bound : {magic.open.valid(), magic.close.valid(), magic.descriptor.valid(), magic.file.valid(),
                       magic.buffer.valid(), magic.load.valid()}) {
        EXPECT_TRUE(bound);
    }
}
