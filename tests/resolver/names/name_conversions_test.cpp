#include "resolver/names/name_conversions.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "resolver/jobs/exception.h"
#include "resolver/names/hostname.h"
#include "resolver/names/lib_idn.h"
#include "resolver/names/name_length.h"

using Zorvane::Dns::Hostname;
using Zorvane::Dns::LibIDN;
using Zorvane::Dns::NameConversions;

namespace {

// the forms, or the fault, of a host name
struct Outcome
{
    std::string unicode;
    std::string ascii;
    std::string fault;
    bool operator==(const Outcome &other) const = default;
};

Outcome outcome(const std::string &name, bool strict)
{
    const char *fault = nullptr;
    const Hostname host(name.c_str(), strict, fault);
    if (fault != nullptr) return {"", "", fault};
    return {host.unicode() ? host.unicode() : "", host.ascii() ? host.ascii() : "", ""};
}

// libidn's verdict as the conversion asked it, the Unicode conversion first: its refusal, or empty
std::string libidnFault(const std::string &name, bool strict)
{
    const int flags = LibIDN::allowUnassigned | (strict ? LibIDN::useStd3AsciiRules : 0);
    char *output = nullptr;
    Zorvane::Dns::Idna_rc rc = LibIDN::idna_to_unicode_8z8z(name.c_str(), &output, flags);
    bool ascii = true;
    for (const char *c = rc == 0 ? output : ""; *c; ++c) ascii = ascii && (*c & 0x80) == 0;
    free(output);
    output = nullptr;
    if (rc == 0 && (strict || !ascii)) rc = LibIDN::idna_to_ascii_8z(name.c_str(), &output, flags);
    free(output);
    return rc == 0 ? "" : LibIDN::idna_strerror(rc);
}

// a name of four characters at most for i below 36^3: a table of them fills within libidn's budget
std::string shortName(size_t i)
{
    std::string name;
    do {
        name += "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
        i /= 36;
    } while (i > 0);
    return name + "\xC3\xA4";
}

std::vector<std::string> times(const std::vector<std::string> &names, size_t count)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < count; ++i) result.insert(result.end(), names.begin(), names.end());
    return result;
}

}

TEST(NameConversions, EachDistinctNameOfAMessageAsksLibidnAtMostOncePerConversion)
{
    ASSERT_TRUE(LibIDN::valid());
    // calls: for a name converted in full, one of each conversion (a strict one whose Unicode form is ASCII
    // still asks for the ASCII one, as its check); a spelling in other letter case is a name of its own, since
    // the forms keep it; a refused name asks once; a plain name never
    const struct Case
    {
        const char *what;
        std::vector<std::string> names;
        bool strict;
        size_t calls;
    } cases[] = {
        {"one non-ASCII name repeated",
         times({"b\xC3\xBC"
                "cher.example"},
               200),
         true, 2},
        {"one non-ASCII name repeated, lenient",
         times({"b\xC3\xBC"
                "cher.example"},
               200),
         false, 2},
        {"one encoded name repeated", times({"xn--bcher-kva.example"}, 200), true, 2},
        // ASCII of either case is plain: libidn would give it back as written
        {"one name in capitals repeated", times({"Example.COM"}, 200), true, 0},
        {"one name in capitals repeated, lenient", times({"Example.COM"}, 200), false, 0},
        {"three spellings of one name, in turn",
         times({"B\xC3\xBC"
                "cher.example",
                "b\xC3\xBC"
                "cher.EXAMPLE",
                "b\xC3\xBC"
                "cher.example"},
               50),
         true, 6},
        {"a refused name repeated",
         times({"a_b.\xC3\xA4"
                "x"},
               200),
         true, 1},
        {"plain names", times({"example.com", "a-b.example"}, 100), true, 0},
        {"two names and their encoded forms",
         times({"b\xC3\xBC"
                "cher.example",
                "xn--bcher-kva.example", "\xC3\xA4.example", "xn--4ca.example"},
               30),
         true, 8},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<Outcome> expected;
        for (const std::string &name : test.names) expected.push_back(outcome(name, test.strict));
        const size_t before = LibIDN::conversions();
        std::vector<Outcome> seen;
        {
            const NameConversions::Scope message;
            for (const std::string &name : test.names) seen.push_back(outcome(name, test.strict));
        }
        EXPECT_EQ(LibIDN::conversions() - before, test.calls);
        EXPECT_TRUE(seen == expected) << "a kept answer differs from libidn's own";
    }
}

TEST(NameConversions, AReaderAskingOnlyWhetherANameConvertsAsksOnceAndTheFormsLaterOnceMore)
{
    const std::string name = "d\xC3\xA4.example";
    const std::string ascii = outcome(name, true).ascii;
    const NameConversions::Scope message;
    const size_t before = LibIDN::conversions();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Hostname::refusal(name.c_str(), true), nullptr);
    EXPECT_EQ(LibIDN::conversions() - before, 1u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Hostname(name.c_str(), true).ascii(), ascii);
    EXPECT_EQ(LibIDN::conversions() - before, 2u);
}

TEST(NameConversions, AScopeInsideAnotherIsTheOuterMessageAndNoneOutsideKeepsNothing)
{
    const std::string name = "\xC3\xA4.example";
    size_t before = LibIDN::conversions();
    for (int i = 0; i < 10; ++i) Hostname(name.c_str(), true);
    EXPECT_EQ(LibIDN::conversions() - before, 20u);
    EXPECT_EQ(NameConversions::current(), nullptr);
    before = LibIDN::conversions();
    {
        const NameConversions::Scope message;
        NameConversions *outer = NameConversions::current();
        Hostname(name.c_str(), true);
        {
            const NameConversions::Scope field;
            EXPECT_EQ(NameConversions::current(), outer);
            Hostname(name.c_str(), true);
        }
        Hostname(name.c_str(), true);
    }
    EXPECT_EQ(LibIDN::conversions() - before, 2u);
    EXPECT_EQ(NameConversions::current(), nullptr);
}

TEST(NameConversions, ANameChargedOnceAnswersEveryLaterAskWhateverTheDistinctNamesBetween)
{
    // more distinct names than a table of a fixed size would keep
    const size_t names = 6096;
    const Outcome first = outcome(shortName(0), true);
    const NameConversions::Scope message;
    const size_t before = LibIDN::conversions();
    for (size_t i = 0; i < names; ++i) {
        const std::string name = shortName(i);
        ASSERT_EQ(Hostname::refusal(name.c_str(), true), nullptr);
    }
    EXPECT_EQ(LibIDN::conversions() - before, names);
    EXPECT_EQ(NameConversions::current()->calls(), names);
    EXPECT_EQ(NameConversions::current()->size(), names);
    // the first name's ASCII form answers from the table, and its Unicode form, asked now, is not charged again
    const uint64_t work = NameConversions::current()->work();
    size_t kept = LibIDN::conversions();
    EXPECT_TRUE(outcome(shortName(0), true) == first);
    EXPECT_EQ(LibIDN::conversions() - kept, 1u);
    EXPECT_EQ(NameConversions::current()->work(), work);
    // and any name kept answers from it, however often repeated
    kept = LibIDN::conversions();
    const std::string last = shortName(names - 1);
    for (int repeat = 0; repeat < 10000; ++repeat) ASSERT_EQ(Hostname::refusal(last.c_str(), true), nullptr);
    EXPECT_TRUE(outcome(shortName(0), true) == first);
    EXPECT_EQ(LibIDN::conversions() - kept, 0u);
}

TEST(NameConversions, LibidnIsGivenAtMostTheWorkOfOneMessagesBudgetWhateverItsNames)
{
    // U+FDFA is 18 characters under NFKC: a label of 63 of them is the dearest libidn is given
    std::string fdfa63;
    for (int i = 0; i < 63; ++i) fdfa63 += "\xEF\xB7\xBA";
    struct Row
    {
        const char *shape;
        std::string name;
    };
    const Row rows[] = {
        {"a label of 63 U+FDFA", fdfa63 + ".example"},
        {"labels of umlauts", "\xC3\xA4\xC3\xA4\xC3\xA4.example"},
        {"a label of 63 U+FDFA and one of umlauts", fdfa63 + ".\xC3\xA4\xC3\xA4.example"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.shape);
        for (bool strict : {false, true}) {
            const NameConversions::Scope message;
            const size_t work = Zorvane::Dns::NameLength::work(("d0." + row.name).c_str());
            // twice as many as the budget gives work for
            const size_t names = 2 * NameConversions::current()->budget() / work;
            const size_t before = LibIDN::conversions();
            size_t spent = 0;
            for (size_t i = 0; i < names; ++i) {
                const std::string name = "d" + std::to_string(i) + "." + row.name;
                const char *fault = nullptr;
                const Hostname host(name.c_str(), strict, fault);
                // past the budget a name is not refused: it keeps its text, unconverted
                EXPECT_NE(fault != nullptr ? std::string(fault) : "", NameConversions::spentText);
                if (fault == nullptr && host.unconverted() && name == host.unicode()) ++spent;
            }
            const NameConversions &conversions = *NameConversions::current();
            EXPECT_LE(conversions.work(), conversions.budget());
            EXPECT_EQ(LibIDN::conversions() - before, conversions.calls());
            // the budget was used, and the names past it were kept as written without a call
            EXPECT_GT(conversions.work(), conversions.budget() / 2);
            EXPECT_GE(spent, names / 3);
        }
    }
}

TEST(NameConversions, AsciiNamesOfEitherCaseCostNoneOfTheBudgetAndKeepTheirForm)
{
    const NameConversions::Scope message;
    // more distinct names than the budget would give libidn work for
    const size_t names = 2 * NameConversions::current()->budget() / 8;
    const size_t before = LibIDN::conversions();
    for (size_t i = 0; i < names; ++i) {
        const std::string name = (i % 2 ? "Mail" : "WWW") + std::to_string(i) + ".Example.COM";
        SCOPED_TRACE(name);
        const char *fault = nullptr;
        const Hostname host(name.c_str(), true, fault);
        ASSERT_EQ(fault, nullptr);
        // the form libidn would give: the name as written
        EXPECT_EQ(std::string(host.ascii()), name);
        EXPECT_EQ(std::string(host.unicode()), name);
    }
    EXPECT_EQ(LibIDN::conversions(), before);
    EXPECT_EQ(NameConversions::current()->work(), 0u);
}

TEST(NameConversions, ANameMissedOnManyThreadsAtOnceIsChargedOnceWhateverTheFlags)
{
    constexpr size_t threads = 8, names = 300;
    std::vector<std::string> list;
    uint64_t work = 0;
    for (size_t i = 0; i < names; ++i) {
        list.push_back("d" + std::to_string(i) + ".\xC3\xA4\xE6\x97\xA5\xE6\x9C\xAC.example");
        work += Zorvane::Dns::NameLength::work(list.back().c_str());
    }
    struct Row
    {
        const char *what;
        // the flags of the threads of odd number; those of even number are strict
        bool oddStrict;
        // the libidn calls at most: each distinct name is asked each form once under each flags
        size_t calls;
    };
    const Row rows[] = {
        {"all strict", true, 2 * names},
        {"strict and lenient", false, 4 * names},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const auto conversions = std::make_shared<NameConversions>(0);
        const size_t before = LibIDN::conversions();
        std::atomic<size_t> ready = 0;
        std::vector<std::thread> running;
        for (size_t t = 0; t < threads; ++t)
            running.emplace_back([&, t] {
                const NameConversions::Scope scope(*conversions);
                // all start at once, so that they miss the same names together
                ++ready;
                while (ready.load() < threads) std::this_thread::yield();
                for (const std::string &name : list) {
                    const Hostname host(name.c_str(), t % 2 == 0 || row.oddStrict);
                    EXPECT_NE(std::string(host.ascii()).find(".xn--"), std::string::npos);
                }
            });
        for (std::thread &thread : running) thread.join();
        EXPECT_EQ(conversions->work(), work);
        EXPECT_EQ(conversions->calls(), LibIDN::conversions() - before);
        EXPECT_LE(conversions->calls(), row.calls);
    }
}

TEST(NameConversions, TheBudgetGrowsWithTheMessageAndItsForemostNamesDrawOnAReserve)
{
    // a legitimate To of 12,000 distinct domains of a few letters, each address about 30 bytes, converts whole
    EXPECT_GE(NameConversions::budgetOf(12000 * 30),
              12000 * Zorvane::Dns::NameLength::work("d11999.\xC3\xA4\xC3\xB6.de"));
    EXPECT_GT(NameConversions::budgetOf(25000000), NameConversions::budgetOf(1000000));
    const NameConversions::Scope message;
    const std::string label = "\xE6\x97\xA5\xE6\x9C\xAC.example";
    const size_t spend = NameConversions::current()->budget() / Zorvane::Dns::NameLength::work(("d0." + label).c_str());
    size_t i = 0;
    for (; i < spend + 10; ++i) Hostname(("d" + std::to_string(i) + "." + label).c_str(), true);
    const Hostname past(("d" + std::to_string(i++) + "." + label).c_str(), true);
    EXPECT_TRUE(past.unconverted());
    const NameConversions::Foremost foremost;
    const Hostname needed(("d" + std::to_string(i++) + "." + label).c_str(), true);
    EXPECT_FALSE(needed.unconverted());
    EXPECT_NE(std::string(needed.ascii()).find(".xn--"), std::string::npos);
    EXPECT_LE(NameConversions::current()->work(), NameConversions::current()->budget());
}

TEST(NameLength, ALabelIsMeasuredInCharactersNotBytes)
{
    auto times = [](const std::string &unit, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    const std::string fdfa = "\xEF\xB7\xBA", umlaut = "\xC3\xA4", boldA = "\xF0\x9D\x90\x9A";
    struct Row
    {
        std::string name;
        bool beyond;
    };
    const Row rows[] = {
        {times(fdfa, 63) + ".example", false},
        {times(fdfa, 64) + ".example", true},
        {times(fdfa, 84) + ".example", true},
        {times(umlaut, 63) + ".example", false},
        {times(umlaut, 64), true},
        {times(boldA, 63), false},
        {times(boldA, 64), true},
        {times(std::string(63, 'a') + ".", 4), true},
        {times(times(umlaut, 60) + ".", 4) + "a", false},
        {times(times(umlaut, 63) + ".", 4), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.size());
        EXPECT_EQ(Zorvane::Dns::NameLength::beyondAnyHost(row.name.c_str()), row.beyond);
    }
}

TEST(Hostname, TheVerdictOfOneConversionIsLibidnsVerdictOfTwo)
{
    // names of every kind libidn tells apart: letters of both cases, digits, hyphens, dots of four kinds,
    // encoded labels, non-ASCII letters, a character STD3 refuses, bytes that are no UTF-8
    const std::vector<std::string> alphabet = {"a",
                                               "Z",
                                               "0",
                                               "-",
                                               ".",
                                               "xn--",
                                               "\xC3\xA4",
                                               "\xC3\x84",
                                               "\xE3\x80\x82",
                                               "\xEF\xBC\x8E",
                                               "\xEF\xBD\xA1",
                                               "_",
                                               "@",
                                               " ",
                                               "\xC3",
                                               "\xFF",
                                               "\xE2\x80\x8B",
                                               "\xD8\xA7",
                                               "\xF0\x9D\x90\x9A",
                                               "\xE2\x85\xA0",
                                               "ss",
                                               "\xC3\x9F"};
    std::mt19937 random(20261216);
    std::vector<std::string> names = {"xn--bcher-kva.example", "xn--a.example", "xn--zz", "a..b", "\xC3\xA4..b"};
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        const size_t parts = std::uniform_int_distribution<size_t>(1, 10)(random);
        for (size_t p = 0; p < parts; ++p)
            name += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        names.push_back(name);
    }
    for (const std::string &name : names) {
        for (bool strict : {false, true}) {
            SCOPED_TRACE(name + (strict ? " strict" : " lenient"));
            const char *refusal = Hostname::refusal(name.c_str(), strict);
            EXPECT_EQ(std::string(refusal ? refusal : ""), libidnFault(name, strict));
            EXPECT_EQ(outcome(name, strict).fault, libidnFault(name, strict));
        }
    }
}
