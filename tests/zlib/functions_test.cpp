/*
 * Checks the zlib wrapper's deflate and inflate against each other and against the system gzip
 * command. The cases cover a gzip window, a raw window, empty input and corrupted input. The gzip
 * and gunzip helpers open a stream and pass it to run, which drains output in chunk-sized buffers
 * until the stream ends. The fixture's tests need a gzip program on the shell path and work in a
 * temporary directory.
 */
#include "zlib/functions.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures/files.h"

namespace Zlib = Zorvane::Zlib;

namespace {

constexpr size_t mebibyte = 1 << 20;
constexpr int gzipWindow = 15 + 16; // a gzip header and trailer around the deflate data
constexpr int memoryLevel = 8;
constexpr size_t chunk = 16384;

/** compressible but not trivial: words with a pseudo-random walk through them */
std::string sample(size_t size)
{
    static const char *words[] = {"amqp ", "frame ", "channel ", "queue ", "\x01\x02\xff", "vestrel\n"};
    std::string data;
    data.reserve(size);
    unsigned int state = 12345;
    while (data.size() < size) {
        // A linear congruential step from a fixed seed, so every call with the same size yields
        // the same bytes.
        state = state * 1103515245u + 12345u;
        data += words[(state >> 16) % 6];
        // About one step in five appends the state's top byte, which keeps the data from
        // compressing to almost nothing.
        if ((state >> 8) % 5 == 0) data += char(state >> 24);
    }
    // The last word can run past size, so the data is cut back to exactly size bytes.
    data.resize(size);
    return data;
}

std::string run(z_stream &stream, const std::string &input, int (*step)(z_stream *, int), int flush)
{
    std::string output;
    // zlib's next_in is not const, but inflate and deflate only read through it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = uInt(input.size());
    int result;
    do {
        char buffer[chunk];
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = step(&stream, flush);
        // Z_BUF_ERROR only means that call could make no progress; the loop stops on it and the
        // check below then fails.
        EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) << result;
        output.append(buffer, sizeof buffer - stream.avail_out);
    } while (result == Z_OK && (stream.avail_out == 0 || stream.avail_in > 0));
    EXPECT_EQ(result, Z_STREAM_END);
    return output;
}

std::string gzip(const std::string &data)
{
    z_stream stream{};
    EXPECT_EQ(Zlib::macroDeflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindow, memoryLevel,
                                      Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string output = run(stream, data, Zlib::deflate, Z_FINISH);
    EXPECT_EQ(Zlib::deflateEnd(&stream), Z_OK);
    return output;
}

std::string gunzip(const std::string &data)
{
    z_stream stream{};
    EXPECT_EQ(Zlib::macroInflateInit2(&stream, gzipWindow), Z_OK);
    std::string output = run(stream, data, Zlib::inflate, Z_NO_FLUSH);
    EXPECT_EQ(Zlib::inflateEnd(&stream), Z_OK);
    return output;
}

/** a scratch directory for the files the gzip command reads and writes */
class GzipCommand : public ::testing::Test
{
protected:
    Support::TempDirectory directory;

    void write(const std::string &name, const std::string &data) { directory.write(name, data); }

    std::string read(const std::string &name) { return Support::readFile(directory.file(name)); }

    void gzipCommand(const std::string &arguments)
    {
        // The quoted path lets a directory with spaces work; a nonzero status, such as a missing
        // gzip, fails the test.
        ASSERT_EQ(std::system(("cd '" + directory.path + "' && gzip " + arguments).c_str()), 0);
    }
};

}

TEST_F(GzipCommand, CompressedMebibyteDecompressesWithGzip)
{
    ASSERT_TRUE(Zlib::valid());
    const std::string data = sample(mebibyte);
    const std::string compressed = gzip(data);
    // Under half the size shows real compression rather than stored blocks.
    EXPECT_LT(compressed.size(), data.size() / 2);
    write("data.gz", compressed);
    gzipCommand("-d data.gz");
    EXPECT_TRUE(read("data") == data);
}

TEST_F(GzipCommand, GzipOutputDecompressesThroughTheWrapper)
{
    const std::string data = sample(mebibyte);
    write("data", data);
    gzipCommand("-9 data");
    EXPECT_TRUE(gunzip(read("data.gz")) == data);
}

TEST(ZlibStream, EmptyInputMakesAValidGzipMember)
{
    // header 1f 8b 08, and the empty deflate data decompresses to nothing
    const std::string compressed = gzip("");
    // A gzip member has a 10-byte header and an 8-byte CRC and length trailer, so even an empty
    // one is at least 18 bytes.
    ASSERT_GE(compressed.size(), 18u);
    EXPECT_EQ(compressed.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(gunzip(compressed), "");
}

TEST(ZlibStream, RawDeflateRoundTrips)
{
    const std::string data = sample(100000);
    z_stream stream{};
    ASSERT_EQ(Zlib::macroDeflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, memoryLevel, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string compressed = run(stream, data, Zlib::deflate, Z_FINISH);
    Zlib::deflateEnd(&stream);
    // Negative window bits give raw deflate, so the gzip magic must not lead.
    EXPECT_NE(compressed.substr(0, 2), "\x1f\x8b");

    z_stream back{};
    ASSERT_EQ(Zlib::macroInflateInit2(&back, -15), Z_OK);
    EXPECT_TRUE(run(back, compressed, Zlib::inflate, Z_NO_FLUSH) == data);
    Zlib::inflateEnd(&back);
}

TEST(ZlibStream, CorruptInputIsReportedByZlib)
{
    std::string compressed = gzip(sample(1000));
    compressed[compressed.size() / 2] ^= 0x55;
    // size - 5 lies inside the 8-byte trailer, so the CRC check fails even if the middle flip
    // still decodes.
    compressed[compressed.size() - 5] ^= 0x55;
    z_stream stream{};
    ASSERT_EQ(Zlib::macroInflateInit2(&stream, gzipWindow), Z_OK);
    char buffer[chunk];
    stream.next_in = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_in = uInt(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = sizeof buffer;
    // The 1000-byte sample fits the 16 KiB buffer, so one call reaches the error.
    EXPECT_EQ(Zlib::inflate(&stream, Z_FINISH), Z_DATA_ERROR);
    Zlib::inflateEnd(&stream);
}
