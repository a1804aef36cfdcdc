/*
 * Tests Charset conversion, the reading and decoding of single RFC 2047 words by MimeWord, MimeHex
 * escapes, MimeHeaderDecode on whole header values, and how Converters keeps converters open and
 * bounds the charsets of a message. decoded() runs blocks through a MimeHeaderDecode into UTF-8.
 * The Result classes that throw let tests see which failures a word swallows and which it passes
 * on. qAnEscapeAtATime builds the expected output of a Q word, against which a randomized test
 * checks MimeWord::write. Converter tests run in new threads, so no converter kept from another
 * case is counted.
 */
#include "filter/mime_word.h"

#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "chain.h"
#include "charset_names.h"
#include "filter/charset.h"
#include "filter/converters.h"
#include "filter/mime_header_decode.h"
#include "filter/mime_hex.h"
#include "filter/run.h"
#include "held_letters.h"
#include "support/fixtures/heap_blocks.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Filter;

namespace {

// a header value decoded into UTF-8, pushed in the given blocks
std::string decoded(const std::vector<std::string> &blocks)
{
    std::string output;
    String sink(&output);
    {
        // The decoder is destroyed before output is read, because its destruction writes the last
        // word and flushes, as a test below checks.
        MimeHeaderDecode decode("utf-8", &sink);
        for (const auto &block : blocks) decode.process(block);
    }
    return output;
}

// a result that refuses every text it is given
class Refusing : public Result
{
public:
    using Result::append;
    // MimeWord::write takes this runtime_error as a refusal and returns 0 for the word.
    size_t append(const char *, size_t, bool) override { throw std::runtime_error("refused"); }
};

class OutOfMemory : public Result
{
public:
    using Result::append;
    // Unlike a refusal, bad_alloc goes through write to its caller.
    size_t append(const char *, size_t, bool) override { throw std::bad_alloc(); }
};

// a result that takes its first block and throws what it is given at the next
template <typename Failure> class FailingSecond : public Result
{
private:
    // Appends seen so far: the first is kept in taken, and every later one throws a Failure.
    size_t _blocks = 0;

public:
    std::string taken;

    using Result::append;
    size_t append(const char *data, size_t size, bool) override
    {
        if (_blocks++ > 0) throw Failure();
        taken.append(data, size);
        return size;
    }
};

// A runtime_error that can be built without arguments, as the throw in FailingSecond needs.
struct Refused : std::runtime_error
{
    Refused() : std::runtime_error("refused") {}
};

// the Q text of a word decoded as it was before the decoding gathered its
// bytes: every escape and every "_" passed on as a block of its own
size_t qAnEscapeAtATime(const std::string &text, const char *charset, Result *result)
{
    Charset conversion(result, Converters::open(charset, "utf-8"));
    Run run(&conversion, text.data(), false);
    const char *end = text.data() + text.size();
    // Plain characters stay in the run. Each "_" is cut out and a persistent space inserted in its
    // place. Each escape cuts the run, its byte is inserted as a block of its own, and the run
    // restarts after the two digits.
    for (const char *p = text.data(); p < end; ++p) {
        if (*p == '_') {
            run.cut(p, 1);
            run.insert(" ", 1, true);
        } else if (*p == '=') {
            run.cut(p);
            // An "=" with fewer than two characters after it ends the text: what came before is
            // passed on and the converter flushed, while the "=" and anything after it are
            // dropped.
            if (end - p < 3) return run.count() + conversion.flush();
            char byte = MimeHex::decode(p[1], p[2]);
            run.insert(&byte, 1, false);
            p += 2;
            run.restart(p + 1);
        }
    }
    run.cut(end);
    // The count is what the run gave plus what the flush gives out for letters the converter held
    // back.
    return run.count() + conversion.flush();
}

// Q text of plain characters, escapes of any byte, blanks as "_" and now and
// then a broken escape
std::string randomQ(std::mt19937 &random, size_t tokens)
{
    // The plain characters include a two-byte UTF-8 letter and ESC, "$", "B" and "(", so
    // ISO-2022-JP shift sequences can form.
    const std::string plain = "aZ09+/.\xc3\xa4\x1b$B(";
    std::string text;
    for (size_t i = 0; i < tokens; ++i) {
        // Out of 100 draws: 40 give a plain character, 50 an escape, 8 a "_", one "=Z" and one a
        // lone "=".
        const unsigned kind = std::uniform_int_distribution<unsigned>(0, 99)(random);
        if (kind < 40) {
            text += plain[std::uniform_int_distribution<size_t>(0, plain.size() - 1)(random)];
        } else if (kind < 90) {
            // The "=" comes from one escape and the two hex digits from the escape of a second
            // byte drawn separately; only the second byte reaches the text.
            text += MimeHex(char(std::uniform_int_distribution<int>(0, 255)(random))).data()[0];
            text.append(MimeHex(char(std::uniform_int_distribution<int>(0, 255)(random))).data() + 1, 2);
        } else if (kind < 98) {
            text += '_';
        } else {
            text += kind == 98 ? "=Z" : "=";
        }
    }
    return text;
}

}

TEST(Charset, Table)
{
    struct Case
    {
        const char *from;
        const char *to;
        std::vector<std::string> blocks;
        std::string expected;
    };
    // Unreadable bytes are dropped, the euro sign reaches ASCII as "EUR", a character cut short at
    // the end is dropped, and an empty block changes nothing.
    const std::vector<Case> cases = {
        {"ISO-8859-1", "utf-8", {"caf\xe9"}, "caf\xc3\xa9"},
        {"utf-8", "ISO-8859-1", {"caf\xc3", "\xa9!"}, "caf\xe9!"},
        {"utf-8",
         "utf-8",
         {"a\xff"
          "b"},
         "ab"},
        {"utf-8", "ascii", {"5\xe2\x82\xac"}, "5EUR"},
        {"windows-1252", "utf-8", {"\x93hi\x94"}, "\xe2\x80\x9chi\xe2\x80\x9d"},
        {"utf-8", "ISO-8859-1", {"a\xc3"}, "a"},
        {"utf-8", "utf-8", {"", "x"}, "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blocks));
        EXPECT_EQ(through([&](Result *next) { return std::make_unique<Charset>(next, c.from, c.to); }, c.blocks),
                  c.expected);
    }
}

TEST(Charset, CharacterSplitOverTwoCallsIsWrittenOnceAfterTheSecond)
{
    Recorder recorder;
    Charset charset(&recorder, "utf-8", "utf-16le");
    // The lead byte alone writes nothing and returns 0. The second byte completes é, written as
    // its two UTF-16LE bytes in a block not marked persistent.
    EXPECT_EQ(charset.process("\xc3", false), 0u);
    EXPECT_TRUE(recorder.blocks.empty());
    EXPECT_EQ(charset.process("\xa9", false), 2u);
    EXPECT_EQ(recorder.joined(), std::string("\xe9\x00", 2));
    EXPECT_FALSE(recorder.blocks[0].persistent);
}

TEST(Charset, OutputLargerThanOneBufferArrivesWhole)
{
    // 3000 Latin-1 bytes become 6000 UTF-8 bytes, which must arrive whole, however the converter's
    // writes are cut.
    std::string latin(3000, '\xe9');
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "\xc3\xa9";
    EXPECT_EQ(through([](Result *next) { return std::make_unique<Charset>(next, "ISO-8859-1", "utf-8"); }, {latin}),
              expected);
}

TEST(Charset, UnknownCharsetIsRefused)
{
    String sink(nullptr);
    // The constructor throws for an unknown charset on either side.
    EXPECT_EQ(Support::thrownText([&] { Charset(&sink, "x-no-such-charset", "utf-8"); }), "Conversion not possible");
    EXPECT_EQ(Support::thrownText([&] { Charset(&sink, "utf-8", "x-no-such-charset"); }), "Conversion not possible");
}

TEST(Charset, FlushGivesOutWhatTheConverterHeldForTheEndOfTheText)
{
    struct Case
    {
        const char *from;
        std::vector<std::string> blocks;
        // what comes out before the flush, and after it
        std::string before;
        std::string after;
    };
    // In the first case ê is held until the next block shows the byte after it, which joins it
    // into one letter; the "t" after that is then held in turn and only the flush writes it. A
    // lone ê comes out only at the flush.
    const std::vector<Case> cases = {
        // a base letter waits for a combining mark that may follow
        {"windows-1258", {"Vi\xea", "\xf2t"}, "Vi\xe1\xbb\x87", "t"},
        {"windows-1258", {"Vi\xea"}, "Vi", "\xc3\xaa"},
        {"windows-1255", {"\xeb\xe4\xef"}, "\xd7\x9b\xd7\x94", "\xd7\x9f"},
        {"TCVN", {"Vi\xd6t"}, "Vi\xe1\xbb\x87", "t"},
        // charsets that hold nothing give all at once
        {"ISO-8859-8", {"\xeb\xe4\xef"}, "\xd7\x9b\xd7\x94\xd7\x9f", ""},
        {"ISO-2022-JP", {"\x1b$BF|\x1b(B"}, "\xe6\x97\xa5", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from + testing::PrintToString(c.blocks));
        Recorder recorder;
        Charset charset(&recorder, c.from, "utf-8");
        for (const auto &block : c.blocks) charset.process(block);
        EXPECT_EQ(recorder.joined(), c.before);
        // flush() returns how many bytes it wrote and passes one flush on to the result.
        EXPECT_EQ(charset.flush(), c.after.size());
        EXPECT_EQ(recorder.joined(), c.before + c.after);
        EXPECT_EQ(recorder.flushes, 1u);
        // what follows is a new text, the letter held before gone out once
        charset.process("a", 1, false);
        charset.flush();
        EXPECT_EQ(recorder.joined(), c.before + c.after + "a");
    }
}

TEST(MimeWord, NamesInCharsetsThatHoldTheirLastLetterBackDecodeWhole)
{
    // Each name must come out whole whether decoded alone, between plain words or beside a copy of
    // itself. Between two copies the space between the encoded words is dropped.
    for (const HeldLetters::Text &text : HeldLetters::texts) {
        for (const std::string word : {text.b, text.q}) {
            SCOPED_TRACE(word);
            const std::string utf8 = text.utf8;
            // a Subject of the word alone, among plain words, and beside another word of its charset
            EXPECT_EQ(decoded({word}), utf8);
            EXPECT_EQ(decoded({"Re: " + word + " ok"}), "Re: " + utf8 + " ok");
            EXPECT_EQ(decoded({word + " " + word}), utf8 + utf8);
            // into a string, as display names and local parts decode a word
            std::string into = "x";
            // decode() appends to the string it is given and reports the word decoded whole.
            EXPECT_EQ(MimeWord(word.data(), word.size(), false).decode("utf-8", into, MimeWord::longestDecoded),
                      MimeWord::Decoded::whole);
            EXPECT_EQ(into, "x" + utf8);
            std::string output;
            String sink(&output);
            MimeWord(word.data(), word.size(), false).write("utf-8", &sink);
            EXPECT_EQ(output, utf8);
        }
    }
}

TEST(MimeHex, EscapesAndReadsBack)
{
    MimeHex hex('\xe9');
    // An escape is "=" and two uppercase hex digits, MimeHex::size characters in all; decode()
    // also reads lowercase digits.
    EXPECT_EQ(std::string(hex.data(), MimeHex::size), "=E9");
    EXPECT_EQ(hex.byte(), '\xe9');
    EXPECT_EQ(std::string(MimeHex('\n').data(), MimeHex::size), "=0A");
    EXPECT_EQ(MimeHex::decode('e', '9'), '\xe9');
    EXPECT_EQ(MimeHex::decode('4', '1'), 'A');
}

TEST(MimeWord, Reading)
{
    struct Case
    {
        std::string text;
        char encoding;
        std::string charset;
        std::string data;
    };
    // encoding() is the encoding letter in lowercase, and a language after "*" is cut from the
    // charset. A text with an unknown encoding letter, no charset, no closing "?=" or too few
    // parts is not a word: its encoding is 0, it has no charset, and its data is the whole text.
    const std::vector<Case> cases = {
        {"=?ISO-8859-1?Q?caf=E9?=", 'q', "ISO-8859-1", "caf=E9"},
        {"=?utf-8?B?w6k=?=", 'b', "utf-8", "w6k="},
        {"=?utf-8*en?q?a?=", 'q', "utf-8", "a"},
        {"=?utf-8?q?"
         "?=",
         'q', "utf-8", ""},
        {"=?utf-8?x?a?=", 0, "", "=?utf-8?x?a?="},
        {"=?q?a?=", 0, "", "=?q?a?="},
        {"=?utf-8?q?a", 0, "", "=?utf-8?q?a"},
        {"plain", 0, "", "plain"},
        {"=?abc?=", 0, "", "=?abc?="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        MimeWord word(c.text.data(), c.text.size(), true);
        EXPECT_EQ(word.encoding(), c.encoding);
        EXPECT_EQ(word.charset(), c.charset);
        EXPECT_EQ(std::string(word.data(), word.size()), c.data);
    }
}

TEST(MimeWord, PlainWordPassesUnchangedWithItsFlag)
{
    Recorder recorder;
    // The last argument is the persistent flag, which the plain word keeps on the one block it
    // writes.
    MimeWord word("caf\xe9", 4, true);
    EXPECT_EQ(word.write("utf-8", &recorder), 4u);
    ASSERT_EQ(recorder.blocks.size(), 1u);
    EXPECT_EQ(recorder.blocks[0].data, "caf\xe9");
    EXPECT_TRUE(recorder.blocks[0].persistent);
}

TEST(MimeHeaderDecode, Table)
{
    struct Case
    {
        std::vector<std::string> blocks;
        std::string expected;
    };
    // Blanks and folds between two encoded words vanish, but beside plain words they stay. An
    // unknown charset's word gives nothing, so "x  y" keeps both spaces. A broken escape at the
    // end is dropped, and a word with an unknown encoding letter passes as written. Runs of blanks
    // become one space, the ends are trimmed, and a word cut across blocks still decodes.
    const std::vector<Case> cases = {
        {{"=?ISO-8859-1?Q?caf=E9?="}, "caf\xc3\xa9"},
        {{"=?utf-8?B?w6k=?="}, "\xc3\xa9"},
        {{"=?utf-8?b?w6k?="}, "\xc3\xa9"},
        {{"=?ISO-8859-15?q?=A4?="}, "\xe2\x82\xac"},
        {{"=?windows-1252?Q?=93hi=94?="}, "\xe2\x80\x9chi\xe2\x80\x9d"},
        {{"=?GB2312?B?xOO6ww==?="}, "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {{"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?="},
         "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"},
        {{"=?utf-8?q?a_b=3F?="}, "a b?"},
        {{"=?utf-8?q?a?= \r\n =?utf-8?q?b?="}, "ab"},
        {{"=?utf-8?q?a?= b"}, "a b"},
        {{"b =?utf-8?q?a?="}, "b a"},
        {{"x =?x-no-such-charset?q?a?= y"}, "x  y"},
        {{"=?utf-8?q?a=4?="}, "a"},
        {{"=?utf-8?q?a=?="}, "a"},
        {{"=?utf-8?x?a?="}, "=?utf-8?x?a?="},
        {{"=?utf-8*en?q?a?="}, "a"},
        {{"  one \t two\r\n three  "}, "one two three"},
        {{"=?utf-8?q?c", "af=C3=A9?= ok"}, "caf\xc3\xa9 ok"},
        {{""}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blocks));
        EXPECT_EQ(decoded(c.blocks), c.expected);
    }
}

TEST(MimeHeaderDecode, DestructionWritesTheLastWordAndFlushes)
{
    Recorder recorder;
    {
        MimeHeaderDecode decode("utf-8", &recorder);
        // The encoded word and the space before it are held until the decoder's destruction writes
        // them and flushes.
        decode.process("a =?utf-8?q?b?=", true);
        EXPECT_EQ(recorder.joined(), "a");
    }
    EXPECT_EQ(recorder.joined(), "a b");
    EXPECT_GE(recorder.flushes, 1u);
}

TEST(MimeHeaderDecode, ThousandsOfEncodedWordsOpenAConverterPerCharsetNotPerWord)
{
    constexpr int words = 4000;
    std::string value, expected;
    for (int i = 0; i < words; ++i) {
        // 4000 words cycle through three charsets, one of them unknown, whose words give nothing.
        value += i % 3 == 0 ? "=?ISO-8859-1?Q?=E9?= " : i % 3 == 1 ? "=?utf-8?B?w6k=?= " : "=?x-no-such?q?a?= ";
        if (i % 3 != 2) expected += "\xc3\xa9";
    }
    uint64_t before = Converters::opened();
    EXPECT_EQ(decoded({value}), expected);
    // At most one open per charset, however many words use it.
    EXPECT_LE(Converters::opened() - before, 3u);
}

TEST(MimeHeaderDecode, WordsOfACharsetNameLongerThanAnyAreDroppedWithoutAskingIconv)
{
    std::string unknown;
    for (int i = 0; i < 100; ++i) unknown += "=?x-no-such?q?a?= b ";
    const std::string expected = decoded({unknown});
    // Names of 65 and of 10000 characters must decode as a short unknown name does, with no
    // converter opened.
    for (size_t length : {65, 10000}) {
        SCOPED_TRACE(length);
        std::string value;
        for (int i = 0; i < 100; ++i) value += "=?" + std::string(length, 'x') + "?q?a?= b ";
        uint64_t before = Converters::opened();
        EXPECT_EQ(decoded({value}), expected);
        EXPECT_EQ(Converters::opened(), before);
    }
}

TEST(MimeHeaderDecode, ConvertersKeptOpenStartEachWordAfresh)
{
    // the first word leaves its converter shifted into JIS X 0208 and a
    // character cut short; the next words of the charset are read from the
    // start, as by a converter of their own
    struct Case
    {
        std::string value;
        std::string expected;
    };
    // In the second case only one byte of a two-byte character follows the shift and nothing of it
    // comes out. The third case leaves a UTF-8 lead byte without its end.
    const std::vector<Case> cases = {
        {"=?ISO-2022-JP?Q?=1B$B$3?= =?ISO-2022-JP?Q?ab?=", "\xe3\x81\x93"
                                                           "ab"},
        {"=?ISO-2022-JP?Q?=1B$B$?= =?ISO-2022-JP?Q?ab?=", "ab"},
        {"=?utf-8?q?=C3?= =?utf-8?q?a?=", "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The second round decodes the value again, so converters kept from the first round must
        // also start each word afresh.
        for (int round = 0; round < 2; ++round) EXPECT_EQ(decoded({c.value}), c.expected);
    }
}

TEST(MimeHeaderDecode, MoreCharsetsThanConvertersKeptAllDecode)
{
    // Seven charsets, one of them unknown, repeated 50 times, each word an encoded word of its
    // own.
    const std::vector<std::pair<std::string, std::string>> words = {
        {"=?ISO-8859-1?Q?=E9?=", "\xc3\xa9"},
        {"=?ISO-8859-15?q?=A4?=", "\xe2\x82\xac"},
        {"=?windows-1252?Q?=93?=", "\xe2\x80\x9c"},
        {"=?utf-8?B?w6k=?=", "\xc3\xa9"},
        {"=?GB2312?B?xOO6ww==?=", "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"=?x-no-such-charset?q?a?=", ""},
        {"=?koi8-r?q?=C1?=", "\xd0\xb0"},
    };
    std::string value, expected;
    for (int round = 0; round < 50; ++round)
        for (const auto &[word, text] : words) {
            value += word + " ";
            expected += text;
        }
    EXPECT_EQ(decoded({value}), expected);
}

TEST(MimeWord, OnlyTheResultsRefusalDropsTheWord)
{
    MimeWord word("=?utf-8?q?a?=", 13, true);
    Refusing refusing;
    EXPECT_EQ(word.write("utf-8", &refusing), 0u);
    OutOfMemory full;
    EXPECT_THROW(word.write("utf-8", &full), std::bad_alloc);
}

TEST(MimeWord, TheLastGroupOfABrokenBase64WordIsReportedAsTheRest)
{
    // "YQ==" ends one text, the lone "Y" is the unfinished last group,
    // completed as "Y===": a refusal of its byte drops the word, want of
    // memory goes on to the caller, as anywhere else in the word
    MimeWord word("=?utf-8?b?YQ==Y?=", 17, true);
    // "YQ==" gives "a". The lone "Y", read as "Y===", gives its six bits 011000 padded with zeros,
    // that is 0x60 or "`", so write returns 2.
    std::string output;
    String sink(&output);
    EXPECT_EQ(word.write("utf-8", &sink), 2u);
    EXPECT_EQ(output, "a`");
    // The first block, "a", is taken before the second is refused, and write still returns 0 for
    // the word.
    FailingSecond<Refused> refusing;
    EXPECT_EQ(word.write("utf-8", &refusing), 0u);
    EXPECT_EQ(refusing.taken, "a");
    FailingSecond<std::bad_alloc> full;
    EXPECT_THROW(word.write("utf-8", &full), std::bad_alloc);
}

TEST(MimeWord, BrokenBase64WordsAreDecodedWithoutAHeapBlock)
{
    // a character outside the alphabet, padding inside, a short group
    // after padding, a blank and a short last group
    const char *words[] = {"=?utf-8?b?w*Q=?=", "=?utf-8?b?w6Q=w6Q=?=", "=?utf-8?b?w6Q=YW?=",
                           "=?utf-8?b?w6TDtsO8w5/DpMO2w7zDn8Okw7bDvMOf-?=", "=?utf-8?b?w6TDtsO8 w5/DpMO2w7zDn8Ok?="};
    constexpr int rounds = 100;
    std::string output;
    // Reserving 10000 bytes lets the string take the 100 rounds' output without growing while heap
    // blocks are counted.
    output.reserve(10000);
    String sink(&output);
    for (const char *text : words) {
        SCOPED_TRACE(text);
        const MimeWord word(text, std::strlen(text), true);
        // the converter is opened, and OpenSSL's decoder bound, at the first word
        output.clear();
        word.write("utf-8", &sink);
        const std::string once = output;
        output.clear();
        Support::HeapBlocks blocks;
        // Only these later writes, after the first has opened the converter, fall within the
        // count.
        for (int i = 0; i < rounds; ++i) word.write("utf-8", &sink);
        EXPECT_EQ(blocks.count(), 0u);
        EXPECT_EQ(output.size(), once.size() * rounds);
    }
}

TEST(MimeWord, QWordsGiveTheTextOfAnEscapeAtATime)
{
    // A fixed seed makes every run draw the same texts.
    std::mt19937 random(20261215);
    const char *charsets[] = {"utf-8", "ISO-8859-1", "ISO-2022-JP", "GB2312", "windows-1252", "UTF-16LE"};
    for (int i = 0; i < 3000; ++i) {
        const char *charset = charsets[i % std::size(charsets)];
        // Every tenth text has up to 3000 tokens and the rest up to 60.
        const size_t tokens = std::uniform_int_distribution<size_t>(0, i % 10 == 0 ? 3000 : 60)(random);
        const std::string text = randomQ(random, tokens);
        SCOPED_TRACE(testing::PrintToString(std::string(charset) + " " + text));
        std::string expected, output;
        String expectedSink(&expected), sink(&output);
        const size_t expectedCount = qAnEscapeAtATime(text, charset, &expectedSink);
        const std::string word = std::string("=?") + charset + "?q?" + text + "?=";
        // The word's write must give the same count and text as passing its escapes on one at a
        // time.
        EXPECT_EQ(MimeWord(word.data(), word.size(), false).write("utf-8", &sink), expectedCount);
        EXPECT_EQ(output, expected);
        // Returns at the first failure, so one failing text is reported rather than up to 3000.
        if (testing::Test::HasFailure()) return;
    }
}

TEST(MimeWord, QWordsAndLongCharsetNamesMakeNoHeapBlockPerEscapeOrWord)
{
    // an escape whose character the next piece cannot finish, a charset
    // iconv lacks under a name longer than a short string, one longer than
    // any charset's
    std::string split = "=?utf-8?q?";
    // Each =C3 is a lead byte that the letters after it cannot finish.
    for (int i = 0; i < 50; ++i) split += "=C3aaaaaaaaaaaaaaaaaaaa";
    split += "?=";
    const std::string words[] = {split, "=?x-no-such-charset-of-forty-characters-x?q?a?=",
                                 "=?" + std::string(100, 'x') + "?q?a?=", "=?utf-8?q?=C3=A4_=E2=82=AC?="};
    constexpr int rounds = 100;
    std::string output;
    output.reserve(200000);
    String sink(&output);
    for (const std::string &text : words) {
        SCOPED_TRACE(text);
        const MimeWord word(text.data(), text.size(), true);
        output.clear();
        word.write("utf-8", &sink);
        const std::string once = output;
        Support::HeapBlocks blocks;
        // A new MimeWord is written every round to the uncleared output, which ends holding rounds
        // + 1 copies.
        for (int i = 0; i < rounds; ++i) MimeWord(text.data(), text.size(), true).write("utf-8", &sink);
        EXPECT_EQ(blocks.count(), 0u);
        EXPECT_EQ(output.size(), once.size() * (rounds + 1));
    }
}

TEST(MimeWord, ACharsetNameEndsAtAZeroByteAsIconvReadsIt)
{
    struct Case
    {
        std::string word;
        std::string expected;
    };
    // A zero byte ends the charset name, so the text is read as utf-8 whatever follows the zero.
    // Names of 64 and 65 characters give nothing.
    const Case cases[] = {
        {std::string("=?utf-8\0", 8) + std::string(100, 'x') + "?q?=C3=A4?=", "\xc3\xa4"},
        {std::string("=?utf-8\0x?q?=C3=A4?=", 20), "\xc3\xa4"},
        {"=?" + std::string(64, 'x') + "?q?a?=", ""},
        {"=?" + std::string(65, 'x') + "?q?a?=", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.word));
        std::string output;
        String sink(&output);
        MimeWord(c.word.data(), c.word.size(), true).write("utf-8", &sink);
        EXPECT_EQ(output, c.expected);
    }
}

namespace {

// words of the first n charsets in turn, each "a" followed by its number
std::string rotating(size_t charsets, size_t words)
{
    // rotating(2, 2) gives "=?N0?q?a0?= x =?N1?q?a1?= x ", where N0 and N1 are the first two
    // names.
    std::string value;
    for (size_t i = 0; i < words; ++i)
        value += std::string("=?") + CharsetNames::manyCharsets[i % charsets] + "?q?a" + std::to_string(i % charsets) +
                 "?= x ";
    return value;
}

// what rotating() decodes to when the words of the first n charsets are decoded
std::string rotatingDecoded(size_t charsets, size_t words, size_t decodable)
{
    // For 2 charsets, 2 words and 2 decodable this gives "a0 x a1 x". Every word's " x" stays, and
    // the words of charsets at or past decodable give nothing.
    std::string expected;
    for (size_t i = 0; i < words; ++i) {
        if (i % charsets < decodable) expected += "a" + std::to_string(i % charsets);
        expected += i + 1 < words ? " x " : " x";
    }
    return expected;
}

}

TEST(Converters, WordsAlternatingThroughCharsetsOpenEachOnce)
{
    // The bound tests below rotate through 100 names.
    static_assert(std::size(CharsetNames::manyCharsets) >= 100);
    for (bool scoped : {false, true}) {
        for (size_t charsets : {8, 20, 32}) {
            SCOPED_TRACE(std::to_string(charsets) + (scoped ? " in a scope" : " outside any scope"));
            // a new thread: none kept from an earlier case
            std::thread([&] {
                std::optional<Converters::Scope> scope;
                if (scoped) scope.emplace();
                const uint64_t before = Converters::opened();
                EXPECT_EQ(decoded({rotating(charsets, 300)}), rotatingDecoded(charsets, 300, charsets));
                // Each charset is opened exactly once over 300 words, whether or not a scope is
                // open.
                EXPECT_EQ(Converters::opened() - before, charsets);
            }).join();
        }
    }
}

TEST(Converters, AMessageNamingMoreCharsetsThanTheBoundLeavesTheRestUndecodedWithoutIconv)
{
    // The tests below show charsetsPerMessage as the number of charsets one Budget opens
    // converters for.
    constexpr size_t bound = Converters::charsetsPerMessage;
    std::thread([&] {
        Converters::Budget message;
        // The scope makes this thread's decoding count against the message's Budget.
        const Converters::Scope scope(message);
        const uint64_t before = Converters::opened();
        // Of the 100 charsets only the first bound decode. Exactly that many converters are
        // opened, and the Budget holds that many.
        EXPECT_EQ(decoded({rotating(100, 3000)}), rotatingDecoded(100, 3000, bound));
        EXPECT_EQ(Converters::opened() - before, bound);
        EXPECT_EQ(message.size(), bound);
        // a second field of the same message: its first charsets are still open, no others are asked for
        EXPECT_EQ(decoded({rotating(100, 200)}), rotatingDecoded(100, 200, bound));
        EXPECT_EQ(Converters::opened() - before, bound);
        {
            // a scope opened inside the message's is the message's
            const Converters::Scope inner;
            EXPECT_EQ(decoded({rotating(100, 200)}), rotatingDecoded(100, 200, bound));
        }
        EXPECT_EQ(Converters::opened() - before, bound);
    }).join();
}

TEST(Converters, EachMessageHasItsOwnBound)
{
    std::thread([] {
        // The last of the 100 names; in the first scope it comes after rotating(100, 100) has used
        // up the bound, so it gives nothing there, while the second scope decodes it.
        const std::string late = std::string("=?") + CharsetNames::manyCharsets[99] + "?q?z?=";
        {
            const Converters::Scope first;
            decoded({rotating(100, 100)});
            EXPECT_EQ(decoded({late}), "");
        }
        const Converters::Scope second;
        EXPECT_EQ(decoded({late}), "z");
    }).join();
}
