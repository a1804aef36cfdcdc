/*
 * Tests the DNS message layer through its wire bytes. Query output is compared against hex dumps
 * and against libresolv's ns_name_compress, or read back through Request, Question and Additional.
 * respond() turns a query into handcrafted response bytes, which Response, Answer, the typed
 * records and addresses() then parse. Other tests cover FakeResponse appending answers in place,
 * Reverse names for both families, and the shared random id generator under threads. Byte offsets
 * rely on the 12-byte header, and on a query ending in an 11-byte OPT record whenever one fits.
 */
#include "dns/message.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/nameser.h>
#include <gtest/gtest.h>
#include <resolv.h>

#include "dns/addresses.h"
#include "dns/canonicalizer.h"
#include "dns/extractor.h"
#include "dns/fake_response.h"
#include "dns/id_generator.h"
#include "dns/query.h"
#include "dns/record.h"
#include "dns/reverse.h"
#include "support/fixtures/hex.h"
#include "support/fixtures/thrown.h"

namespace {

// Views the string's bytes as unsigned char for Response. The pointer stays valid only while the
// string lives unchanged.
const unsigned char *raw(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

/** the query bytes behind the two id bytes, which are random */
std::string afterId(const DNS::Query &query) { return Support::hex(query.data() + 2, query.size() - 2); }

}

TEST(Query, WritesHeaderQuestionAndElevenByteOptRecord)
{
    DNS::Query query(0, "example.com", DNS::TYPE_A, DNS::Bits(DNS::BIT_RD), nullptr);
    // flags RD; QDCOUNT 1, ARCOUNT 1; 7 example 3 com 0; type 1 class 1;
    // OPT: root, type 41, payload 1200, ext-rcode/version 0, flags 0, rdlen 0
    EXPECT_EQ(afterId(query), "01 00 00 01 00 00 00 00 00 01 "
                              "07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 00 01 00 01 "
                              "00 00 29 04 B0 00 00 00 00 00 00");
    // 12 header bytes, plus 17 for the question (13 for 7example3com0, then type and class), plus
    // 11 for OPT, give 40.
    EXPECT_EQ(query.size(), 12u + 17u + 11u);
    EXPECT_EQ(query.opcode(), 0);
    EXPECT_EQ(query.questions(), 1);
    // The id is random and checked here only for being nonzero, which is why afterId skips it.
    EXPECT_NE(query.id(), 0);

    // and the bytes read back as a message with its OPT record
    DNS::Request request(query);
    EXPECT_EQ(request.id(), query.id());
    EXPECT_TRUE(request.recursiondesired());
    EXPECT_EQ(request.additional(), 1);
    DNS::Question question(request, 0);
    EXPECT_STREQ(question.name(), "example.com");
    EXPECT_EQ(question.type(), DNS::TYPE_A);
    DNS::Additional opt(request, 0);
    EXPECT_STREQ(opt.name(), ".");
    EXPECT_EQ(opt.type(), DNS::TYPE_OPT);
    // For an OPT record the class field carries the advertised payload size, 0x04B0 = 1200.
    EXPECT_EQ(opt.dnsclass(), 1200);
}

TEST(Query, HeaderBitsAndDnssecFlag)
{
    struct Case
    {
        int bits;
        const char *flags;
        const char *optflags;
    };
    const Case cases[] = {
        {0, "00 00", "00 00"},
        {DNS::BIT_RD, "01 00", "00 00"},
        {DNS::BIT_AD | DNS::BIT_CD, "00 30", "00 00"},
        {DNS::BIT_DO | DNS::BIT_RD, "01 00", "80 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        DNS::Query query(0, "a.test", DNS::TYPE_MX, DNS::Bits(c.bits), nullptr);
        std::string hex = Support::hex(query.data(), query.size());
        // Each byte takes three characters in the dump, so offset 6 is byte 2, the flags word
        // after the id. The last 11 characters are the final four OPT bytes, whose first two are
        // the OPT flags, where DO shows as 80 00.
        EXPECT_EQ(hex.substr(6, 5), c.flags);
        EXPECT_EQ(hex.substr(hex.size() - 11, 5), c.optflags);
    }
}

TEST(Query, LongNameLeavesOutTheOptRecord)
{
    // a name whose encoded form (text + 2 bytes) leaves exactly 10 bytes: 272 - 12 - 4 - 10 = 246
    std::string name;
    while (name.size() + 64 < 245) name += std::string(63, 'a') + ".";
    name += std::string(244 - name.size(), 'b');
    DNS::Query query(0, name.c_str(), DNS::TYPE_A, DNS::Bits(DNS::BIT_RD), nullptr);
    EXPECT_EQ(query.remaining(), 10u);
    // Bytes 10 and 11 hold ARCOUNT. It is 0 here and 1 once a name one character shorter leaves
    // exactly 11 bytes.
    EXPECT_EQ(Support::hex(query.data() + 10, 2), "00 00");

    std::string shorter = name.substr(0, name.size() - 1);
    DNS::Query fits(0, shorter.c_str(), DNS::TYPE_A, DNS::Bits(DNS::BIT_RD), nullptr);
    EXPECT_EQ(Support::hex(fits.data() + 10, 2), "00 01");
}

TEST(Query, RefusesWhatCannotBeWritten)
{
    struct Case
    {
        int opcode;
        std::string name;
        int type;
        const char *error;
    };
    // Types outside 0..65535 are refused, as are opcodes 1 and 5. A 64-byte label and a 300-byte
    // name cannot be encoded.
    const Case cases[] = {
        {0, "a.test", -1, "invalid type passed to dns query"},
        {0, "a.test", 65536, "invalid type passed to dns query"},
        {1, "a.test", 1, "invalid dns operation"},
        {5, "a.test", 1, "invalid dns operation"},
        {0, std::string(64, 'x') + ".test", 1, "failed domain name compression"},
        {0, std::string(300, 'x'), 1, "failed domain name compression"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(Support::thrownText([&] { DNS::Query(c.opcode, c.name.c_str(), c.type, DNS::Bits(0), nullptr); }),
                  c.error);
    }
}

TEST(Query, NamesAreWrittenAsLibresolvWritesThem)
{
    // Labels of 63, 63, 63 and 61 bytes make a 253-character name encoding to 64+64+64+62+1 = 255
    // bytes. One more character goes past that limit.
    const std::string longest =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
    // Escapes, empty labels, trailing dots, mixed case and non-ASCII bytes are all judged against
    // libresolv, whichever way it decides.
    const std::string names[] = {
        "example.com",
        "Example.COM.",
        "a",
        ".",
        "a\\.b.test",
        "a\\065b.test",
        "\\..test",
        "a..b",
        ".a",
        "a.b..",
        std::string(63, 'x') + ".test",
        std::string(64, 'x') + ".test",
        longest,
        longest + ".",
        longest + "d",
        "caf\xc3\xa9.test",
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        unsigned char expected[NS_MAXCDNAME];
        // Without a dictionary this is the reference encoding. A negative length means libresolv
        // refuses the name, and Query must then throw the compression error.
        int length = ns_name_compress(name.c_str(), expected, sizeof expected, nullptr, nullptr);
        std::string error = Support::thrownText([&] { DNS::Query(0, name.c_str(), DNS::TYPE_A, DNS::Bits(0)); });
        if (length < 0) {
            EXPECT_EQ(error, "failed domain name compression");
            continue;
        }
        DNS::Query query(0, name.c_str(), DNS::TYPE_A, DNS::Bits(0));
        // The encoded name starts right after the 12-byte header.
        ASSERT_GE(query.size(), 12 + size_t(length));
        EXPECT_EQ(Support::hex(query.data() + 12, size_t(length)), Support::hex(expected, size_t(length)));
    }
}

TEST(Query, NotifyCarriesItsDataNameAndFailsWhenItDoesNotFit)
{
    const char *data = "ns.test";
    DNS::Query notify(4, "zone.test", DNS::TYPE_SOA, DNS::Bits(0), reinterpret_cast<const unsigned char *>(data));
    DNS::Request request(notify);
    EXPECT_EQ(request.opcode(), 4);
    // The data name adds a second additional record, so ARCOUNT is 2. In the bytes, 12 + 11 + 4
    // skips the header, the 11-byte encoded zone.test and its type and class. The pointer C0 11
    // targets offset 17, where "test" begins inside zone.test.
    EXPECT_EQ(request.additional(), 2);
    EXPECT_EQ(DNS::Additional(request, 0).type(), DNS::TYPE_NULL);
    // behind the question (name, type, class): the data name points back to "test" of the zone's name
    EXPECT_EQ(Support::hex(notify.data() + 12 + 11 + 4, 5), "02 6E 73 C0 11");

    // A 193-byte and a 129-byte encoded name are too large together, so writing the data name
    // fails after the question was written.
    std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c');
    std::string other = std::string(63, 'd') + "." + std::string(63, 'e');
    EXPECT_EQ(Support::thrownText([&] {
                  DNS::Query(4, name.c_str(), 6, DNS::Bits(0), reinterpret_cast<const unsigned char *>(other.c_str()));
              }),
              "failed data name compression");
}

namespace {

/** a response to a query: its header with QR set, the given rcode and counts, its question, then the rest */
std::string respond(const DNS::Query &query, const std::string &flags, const std::string &counts,
                    const std::string &rest)
{
    // The question is the query minus its 12-byte header and trailing 11-byte OPT record, so this
    // only suits queries that carry an OPT record.
    std::string question(reinterpret_cast<const char *>(query.data()) + 12, query.size() - 12 - 11);
    // Copies the query's id, then the given flags, QDCOUNT 1 and six count bytes for ANCOUNT,
    // NSCOUNT and ARCOUNT.
    return std::string(reinterpret_cast<const char *>(query.data()), 2) + Support::bytes(flags) +
           Support::bytes("00 01") + Support::bytes(counts) + question + Support::bytes(rest);
}

}

TEST(Response, ExtendedRcodeComesFromTheFirstOptRecord)
{
    DNS::Query query(0, "x.test", DNS::TYPE_A, DNS::Bits(DNS::BIT_RD), nullptr);
    // ARCOUNT 2: OPT with extended rcode 1, then a second OPT with 5 that is ignored
    std::string bytes = respond(query, "81 80", "00 00 00 00 00 02",
                                "00 00 29 04 B0 01 00 00 00 00 00 "
                                "00 00 29 04 B0 05 00 00 00 00 00");
    DNS::Response response(raw(bytes), bytes.size());
    // The OPT's extended rcode 1 sits above the header's four rcode bits, giving 1 << 4 | 0 = 16.
    // The second OPT record does not change it.
    EXPECT_EQ(response.rcode(), 16);
    EXPECT_TRUE(query.matches(response));

    // an OPT record whose owner name points past the end is passed over
    std::string broken = respond(query, "81 80", "00 00 00 00 00 02",
                                 "C0 FF 00 29 04 B0 01 00 00 00 00 00 "
                                 "00 00 29 04 B0 05 00 00 00 00 00");
    // With the first OPT unreadable, the second one's extended rcode 5 applies: 5 << 4 = 80.
    EXPECT_EQ(DNS::Response(raw(broken), broken.size()).rcode(), 80);

    std::string plain = respond(query, "81 83", "00 00 00 00 00 00", "");
    DNS::Response nx(raw(plain), plain.size());
    // Without an OPT record the rcode is just the header's low four bits, 3 from flags 81 83.
    EXPECT_EQ(nx.rcode(), 3);
}

TEST(Response, MatchesItsQueryOnlyByIdQrOpcodeAndQuestions)
{
    DNS::Query query(0, "Host.Example.test", DNS::TYPE_A, DNS::Bits(DNS::BIT_RD), nullptr);
    std::string id(reinterpret_cast<const char *>(query.data()), 2);
    // A different id, whatever the query's turned out to be.
    std::string other = Support::bytes(query.id() == 1 ? "00 02" : "00 01");
    // The question is encoded in lower case while the query asked for Host.Example.test, so
    // matching must ignore case.
    const std::string question = Support::bytes("04 68 6F 73 74 07 65 78 61 6D 70 6C 65 04 74 65 73 74 00 00 01 00 01");
    struct Case
    {
        const char *what;
        std::string bytes;
        bool matches;
    };
    // Flags 81 80 have QR set and opcode 0. 01 80 clears QR, 89 80 sets opcode 1, and type 1C is
    // AAAA. C0 0C in the question points to offset 12, the name itself.
    const Case cases[] = {
        {"same question in other case", id + Support::bytes("81 80 00 01 00 00 00 00 00 00") + question, true},
        {"same question as asked",
         id + Support::bytes("81 80 00 01 00 00 00 00 00 00") +
             std::string(reinterpret_cast<const char *>(query.data()) + 12, question.size()),
         true},
        {"QR not set", id + Support::bytes("01 80 00 01 00 00 00 00 00 00") + question, false},
        {"other opcode", id + Support::bytes("89 80 00 01 00 00 00 00 00 00") + question, false},
        {"other id", other + Support::bytes("81 80 00 01 00 00 00 00 00 00") + question, false},
        {"other type",
         id + Support::bytes("81 80 00 01 00 00 00 00 00 00") + question.substr(0, question.size() - 3) +
             Support::bytes("1C 00 01"),
         false},
        {"no question", id + Support::bytes("81 80 00 00 00 00 00 00 00 00"), false},
        {"two questions", id + Support::bytes("81 80 00 02 00 00 00 00 00 00") + question + question, false},
        {"other name of the same length",
         id + Support::bytes("81 80 00 01 00 00 00 00 00 00") +
             Support::bytes("04 68 6F 73 74 07 65 78 61 6D 70 6C 65 04 74 65 73 75 00 00 01 00 01"),
         false},
        {"name one label short",
         id + Support::bytes("81 80 00 01 00 00 00 00 00 00") +
             Support::bytes("04 68 6F 73 74 07 65 78 61 6D 70 6C 65 00 00 01 00 01"),
         false},
        {"name that points at itself",
         id + Support::bytes("81 80 00 01 00 00 00 00 00 00") + Support::bytes("C0 0C 00 01 00 01"), false},
        {"name that points past the end",
         id + Support::bytes("81 80 00 01 00 00 00 00 00 00") + Support::bytes("C0 FF 00 01 00 01"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DNS::Response response(raw(c.bytes), c.bytes.size());
        EXPECT_EQ(query.matches(response), c.matches);
    }
}

TEST(Response, RefusesBytesThatDoNotParse)
{
    // Empty input fails, as do a truncated header and a header promising a question that is
    // absent. So does a header promising an answer with one stray byte behind it.
    for (const char *hex :
         {"", "00 01 81 80", "00 01 81 80 00 01 00 00 00 00 00 00", "00 01 81 80 00 00 00 01 00 00 00 00 00"}) {
        SCOPED_TRACE(hex);
        std::string bytes = Support::bytes(hex);
        EXPECT_EQ(Support::thrownText([&] { DNS::Response(raw(bytes), bytes.size()); }), "failed to parse dns message");
    }
}

TEST(Response, CopyOwnsItsBytes)
{
    DNS::Query query(0, "copy.test", DNS::TYPE_A, DNS::Bits(DNS::BIT_RD), nullptr);
    // One A answer whose owner is the pointer C0 0C to the question, ttl 0x0E10, rdata 192.0.2.1.
    std::string bytes = respond(query, "81 80", "00 01 00 00 00 00", "C0 0C 00 01 00 01 00 00 0E 10 00 04 C0 00 02 01");
    auto *view = new DNS::Response(raw(bytes), bytes.size());
    DNS::Response copy(*view);
    delete view;
    // The original is deleted and the buffer zeroed, so the checks below can only pass if the copy
    // reads its own bytes.
    bytes.assign(bytes.size(), '\0');
    EXPECT_EQ(DNS::extract(DNS::Answer(copy, 0)), DNS::Ip("192.0.2.1"));
    // Counting answers by type finds the single A record and no AAAA.
    EXPECT_EQ(copy.records(ns_s_an, DNS::TYPE_A, 1), 1u);
    EXPECT_EQ(copy.records(ns_s_an, DNS::TYPE_AAAA, 1), 0u);
}

TEST(Extractor, ReadsTypedRecordsAndChecksTypeAndLength)
{
    DNS::Query query(0, "rec.test", DNS::TYPE_ANY, DNS::Bits(DNS::BIT_RD), nullptr);
    std::string bytes = respond(query, "81 80", "00 06 00 00 00 00",
                                // A 192.0.2.9, ttl 300
                                "C0 0C 00 01 00 01 00 00 01 2C 00 04 C0 00 02 09 "
                                // AAAA ::ffff:192.0.2.1 (mapped)
                                "C0 0C 00 1C 00 01 00 00 00 3C 00 10 00 00 00 00 00 00 00 00 00 00 FF FF C0 00 02 01 "
                                // MX 10 mx.rec.test (compressed against the question)
                                "C0 0C 00 0F 00 01 00 00 00 3C 00 07 00 0A 02 6D 78 C0 0C "
                                // PTR to the root
                                "C0 0C 00 0C 00 01 00 00 00 3C 00 01 00 "
                                // A with 3 bytes
                                "C0 0C 00 01 00 01 00 00 00 3C 00 03 01 02 03 "
                                // record owned by the root
                                "00 00 10 00 01 00 00 00 3C 00 01 00");
    DNS::Response response(raw(bytes), bytes.size());
    DNS::A a{DNS::Answer(response, 0)};
    DNS::Answer first(response, 0);
    EXPECT_EQ(DNS::A(first).ip(), DNS::Ip("192.0.2.9"));
    EXPECT_EQ(DNS::A(first).ttl(), 300u);
    DNS::Answer mapped(response, 1);
    // An AAAA holding an IPv4-mapped address yields a version 4 Ip, the same as Ip does for mapped
    // text.
    EXPECT_EQ(DNS::AAAA(mapped).ip().version(), 4);
    EXPECT_EQ(DNS::Ip(DNS::A(first)), DNS::Ip("192.0.2.9"));
    EXPECT_EQ(DNS::Ip(DNS::AAAA(mapped)), DNS::Ip("192.0.2.1"));
    EXPECT_EQ(DNS::extract(mapped), DNS::Ip("192.0.2.1"));
    DNS::Answer mx(response, 2);
    // MX and PTR also take the response. The exchange's pointer C0 0C is expanded through it to
    // mx.rec.test.
    EXPECT_STREQ(DNS::MX(response, mx).exchange(), "mx.rec.test");
    EXPECT_EQ(DNS::MX(response, mx).preference(), 10);
    DNS::Answer ptr(response, 3);
    // A PTR whose rdata is the root name gives an empty target.
    EXPECT_STREQ(DNS::PTR(response, ptr).target(), "");
    DNS::Answer small(response, 4);
    // A four-byte A with three bytes of data is too small, an A read as AAAA is a type mismatch,
    // and extract accepts only A and AAAA.
    EXPECT_EQ(Support::thrownText([&] { DNS::A{small}; }), "record too small");
    EXPECT_EQ(Support::thrownText([&] { DNS::AAAA{first}; }), "type mismatch / wrong record type");
    EXPECT_EQ(Support::thrownText([&] { DNS::extract(mx); }), "Ips can only be extracted from A and AAAA records");
    // The root owner reads back as "."; index 6 is past the six answers and fails.
    EXPECT_STREQ(DNS::Answer(response, 5).name(), ".");
    EXPECT_EQ(Support::thrownText([&] { DNS::Answer(response, 6); }), "failed to parse record");

    DNS::Canonicalizer canonical;
    EXPECT_TRUE(DNS::A(first).rdata(canonical));
    // The four address bytes follow a four-byte prefix holding 4.
    EXPECT_EQ(Support::hex(canonical.data(), canonical.size()), "00 00 00 04 C0 00 02 09");
}

TEST(FakeResponse, AnswersTheQuestionWithAddressesAndPointers)
{
    DNS::Query query(0, "local.test", DNS::TYPE_AAAA, DNS::Bits(DNS::BIT_RD), nullptr);
    DNS::Request request(query);
    // Built from the request and its first question, the fake starts with no answers.
    DNS::FakeResponse fake(request, DNS::Question(request, 0));
    EXPECT_EQ(fake.answers(), 0);
    {
        // Even with no answers the fake is a complete response: rcode 0, the query's id, RD
        // copied, RA set, and matching the query.
        DNS::Response empty(fake.data(), fake.size());
        EXPECT_EQ(empty.rcode(), 0);
        EXPECT_EQ(empty.id(), query.id());
        EXPECT_TRUE(query.matches(empty));
        EXPECT_TRUE(empty.recursiondesired());
        EXPECT_TRUE(empty.flag(ns_f_ra));
    }
    EXPECT_TRUE(fake.append("local.test", DNS::Ip("2001:db8::5")));
    DNS::Response response(fake.data(), fake.size());
    ASSERT_EQ(response.records(ns_s_an), 1);
    DNS::Answer answer(response, 0);
    EXPECT_EQ(answer.type(), DNS::TYPE_AAAA);
    EXPECT_EQ(answer.size(), 16u);
    // Fake answers carry ttl 0. The answer starts at 12 + 16, behind the header and the 12-byte
    // name plus type and class of the question.
    EXPECT_EQ(answer.ttl(), 0u);
    EXPECT_EQ(DNS::extract(answer), DNS::Ip("2001:db8::5"));
    // the owner name is a pointer to the question
    EXPECT_EQ(Support::hex(fake.data() + 12 + 16, 2), "C0 0C");
}

TEST(FakeResponse, RecordThatDoesNotFitLeavesNoTrace)
{
    DNS::Query query(0, "1.2.0.192.in-addr.arpa", DNS::TYPE_PTR, DNS::Bits(DNS::BIT_RD), nullptr);
    DNS::Request request(query);
    DNS::FakeResponse fake(request, DNS::Question(request, 0));
    std::string label(63, 'n');
    int appended = 0;
    for (int i = 0; i < 100; ++i) {
        // Each target is a 63-byte label and a label of 60 letters plus the index, so each PTR
        // record is large. Only between 10 and 100 of them may fit.
        std::string target = label + std::to_string(i).substr(0, 0) + "." + std::string(60, char('a' + i % 26)) +
                             std::to_string(i) + ".test";
        // A false return ends the loop. The failed append must leave the message as it was, so a
        // short record still fits and lands at index appended.
        if (!fake.append("1.2.0.192.in-addr.arpa", target.c_str())) break;
        ++appended;
    }
    EXPECT_GT(appended, 10);
    EXPECT_LT(appended, 100);
    EXPECT_TRUE(fake.append("1.2.0.192.in-addr.arpa", "short.test"));
    DNS::Response response(fake.data(), fake.size());
    ASSERT_EQ(response.records(ns_s_an), appended + 1);
    DNS::Answer last(response, appended);
    EXPECT_STREQ(DNS::PTR(response, last).target(), "short.test");
}

TEST(Reverse, NamesOfBothFamiliesRoundTrip)
{
    DNS::Reverse v4(DNS::Ip("1.2.3.4"));
    // Reverse converts to const char*, yielding the name with the four bytes in reverse order.
    EXPECT_STREQ(v4, "4.3.2.1.in-addr.arpa");
    DNS::Reverse v4text("4.3.2.1.in-addr.arpa");
    EXPECT_EQ(v4text.version(), 4);
    EXPECT_EQ(v4text.ip(), DNS::Ip("1.2.3.4"));

    DNS::Reverse v6(DNS::Ip("2001:db8::1"));
    // The nibbles of 2001:db8::1 reversed are the final 1, then 23 zeros (one here plus 22 in the
    // loop), then 8 b d 0 1 0 0 2.
    std::string expected = "1.0.";
    for (int i = 0; i < 22; ++i) expected += "0.";
    expected += "8.b.d.0.1.0.0.2.ip6.arpa";
    EXPECT_EQ(std::string(v6), expected);
    DNS::Reverse v6text(expected.c_str());
    EXPECT_EQ(v6text.version(), 6);
    EXPECT_EQ(v6text.ip(), DNS::Ip("2001:db8::1"));

    // the reverse query of the IPv4 address, byte by byte
    DNS::Query query(0, v4, DNS::TYPE_PTR, DNS::Bits(DNS::BIT_RD), nullptr);
    // The question holds four one-digit labels, then in-addr and arpa, the root, type PTR (0C) and
    // class 1.
    EXPECT_EQ(Support::hex(query.data() + 12, query.size() - 12 - 11),
              "01 34 01 33 01 32 01 31 07 69 6E 2D 61 64 64 72 04 61 72 70 61 00 00 0C 00 01");
}

TEST(Reverse, RefusesWhatIsNoReverseName)
{
    struct Case
    {
        std::string text;
        const char *error;
    };
    // Bare suffixes and other names have no address labels. The 128-character string gets the
    // length error instead of the notation error, so length is checked first.
    const Case cases[] = {
        {"in-addr.arpa", "address is not in reverse notation"},
        {"example.com", "address is not in reverse notation"},
        {"ip6.arpa", "address is not in reverse notation"},
        {std::string(128, '1'), "address is too long to contain an IPv4 address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Support::thrownText([&] { DNS::Reverse reverse(c.text.c_str()); }), c.error);
    }
    // The suffix is matched without regard to case.
    EXPECT_EQ(DNS::Reverse("4.3.2.1.IN-ADDR.ARPA").version(), 4);
}

TEST(Reverse, AddressNeedsFourNumbersUpTo255OrThirtyTwoNibbles)
{
    std::string nibbles;
    for (int i = 0; i < 32; ++i) nibbles += "a.";
    // Refused names have fewer or more than four numbers, a value above 255, a non-digit, or a
    // four-digit label, or for IPv6 lack 32 one-nibble labels.
    const char *refused[] = {"1.in-addr.arpa",         "3.2.1.in-addr.arpa",   "256.3.2.1.in-addr.arpa",
                             "5.4.3.2.1.in-addr.arpa", "x.3.2.1.in-addr.arpa", "0004.3.2.1.in-addr.arpa",
                             "1.0.ip6.arpa",           "ab.0.ip6.arpa"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Support::thrownText([&] { (void)DNS::Reverse(name).ip(); }), "address is not in reverse notation");
    }
    EXPECT_EQ(DNS::Reverse("255.0.0.10.in-addr.arpa").ip(), DNS::Ip("10.0.0.255"));
    EXPECT_EQ(DNS::Reverse((nibbles + "ip6.arpa").c_str()).ip(), DNS::Ip("aaaa:aaaa:aaaa:aaaa:aaaa:aaaa:aaaa:aaaa"));
}

TEST(IdGenerator, NeverZeroAndSpreadOverTheRangeFromEveryThread)
{
    // Each thread writes only its own set and flag, so the threads share nothing but the
    // generator.
    std::vector<std::set<uint16_t>> seen(4);
    std::vector<std::thread> threads;
    bool zero[4] = {};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                uint16_t id = DNS::randomids.generate();
                if (id == 0) zero[t] = true;
                seen[t].insert(id);
            }
        });
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_FALSE(zero[t]);
        // 20000 draws from 65535 values give about 17000 distinct ones
        EXPECT_GT(seen[t].size(), 15000u);
        // A maximum above 60000 shows the ids reach the top of the 16-bit range.
        EXPECT_GT(*seen[t].rbegin(), 60000);
    }
    EXPECT_EQ(DNS::IdGenerator::capacity(), 32768u);
}

TEST(Addresses, OnlyTheQuestionNameAndItsCnameChainCount)
{
    DNS::Query query(0, "www.a.test", DNS::TYPE_A, DNS::Bits(DNS::BIT_RD), nullptr);
    std::string bytes = respond(query, "81 80", "00 07 00 00 00 00",
                                // CNAME www.a.test -> b.test
                                "C0 0C 00 05 00 01 00 00 00 3C 00 08 01 62 04 74 65 73 74 00 "
                                // A evil.test 6.6.6.6: another owner
                                "04 65 76 69 6C 04 74 65 73 74 00 00 01 00 01 00 00 00 3C 00 04 06 06 06 06 "
                                // A b.test 192.0.2.1, ttl 100
                                "01 62 04 74 65 73 74 00 00 01 00 01 00 00 00 64 00 04 C0 00 02 01 "
                                // A WWW.A.TEST 192.0.2.2: the question name in other case
                                "03 57 57 57 01 41 04 54 45 53 54 00 00 01 00 01 00 00 00 3C 00 04 C0 00 02 02 "
                                // CNAME c.test -> www.a.test: does not lead away from the question
                                "01 63 04 74 65 73 74 00 00 05 00 01 00 00 00 3C 00 02 C0 0C "
                                // A c.test 6.6.6.7: not on the chain
                                "01 63 04 74 65 73 74 00 00 01 00 01 00 00 00 3C 00 04 06 06 06 07 "
                                // A b.test with 3 bytes: skipped
                                "01 62 04 74 65 73 74 00 00 01 00 01 00 00 00 3C 00 03 01 02 03");
    DNS::Response response(raw(bytes), bytes.size());
    auto found = DNS::addresses(response);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first, DNS::Ip("192.0.2.1"));
    // Each result pairs the address with its ttl, 100 for the b.test record.
    EXPECT_EQ(found[0].second, 100u);
    EXPECT_EQ(found[1].first, DNS::Ip("192.0.2.2"));
}
