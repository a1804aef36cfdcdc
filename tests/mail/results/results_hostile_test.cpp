// Authentication-Results fields made to be costly to read. Anyone can add
// such a field to a message: reading one must stay linear in its size,
// cost no exception per result or property, and keep results small: one
// copy of the field and a few positions for each result and property.
#include <atomic>
#include <string>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "mail/results/authentication_results.h"
#include "support/fixtures/peak_heap.h"
#include "support/fixtures/thread_cpu.h"

using namespace Zorvane::Mime;

namespace {

// exceptions thrown in this process so far
std::atomic<size_t> thrown{0};

}

// every exception thrown is counted on its way to the C++ runtime
extern "C" void *__cxa_allocate_exception(size_t size) noexcept
{
    using Allocate = void *(*)(size_t);
    static const auto allocate = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
    ++thrown;
    return allocate(size);
}

namespace {

// the size of each field
constexpr size_t fieldBytes = 4000000;

/** the authserv-id, then the piece over and over to about fieldBytes */
std::string field(const std::string &first, const std::string &piece)
{
    std::string text = "mx.example.com" + first;
    text.reserve(fieldBytes + piece.size());
    while (text.size() < fieldBytes) text += piece;
    return text;
}

/** how often a piece of text occurs in the text */
size_t occurrences(const std::string &text, const std::string &piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

}

TEST(AuthenticationResultsHostile, LargeFieldsAreReadWithoutAnExceptionPerItemAndInSmallRecords)
{
    const struct Case
    {
        const char *name;
        std::string text;
        // one result per occurrence of this, or one result
        const char *result;
        // the properties of the last result: two, or one per occurrence of this
        const char *property;
        // the most the reading may hold, as a multiple of the field's size
        // (one copy, and positions: 1.2 to 1.6; records of texts for each
        // item were 4 to 8)
        size_t memory;
    } cases[] = {
        // what a relay writes for signatures it did not check: a word and
        // an at sign with a domain, each once an exception or two
        {"results of a reason and two properties",
         field("", "; dkim=permerror reason=\"Not checked\" header.i=@example.com header.b=abcdefgh"), "; dkim",
         nullptr, 3},
        // plain words: each was tried as an address and as a domain; a
        // property of 18 characters was held in 144 bytes and more
        {"one result of many plain properties", field("; dkim=pass", " header.b=abcdefgh"), nullptr, " header.b", 3},
        // values that end in a character no value may hold: each was refused by an exception
        {"properties that do not read", field("; dkim=pass", " header.b=abc< header.i=@example.com"), nullptr,
         " header.i", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Support::PeakHeap heap;
        const size_t thrownBefore = thrown.load();
        const double start = Support::threadCpuSeconds();
        {
            AuthenticationResults value(c.text.data(), c.text.size(), false);
            ASSERT_EQ(value.results().size(), c.result ? occurrences(c.text, c.result) : 1);
            EXPECT_EQ(value.results().back().properties().size(), c.property ? occurrences(c.text, c.property) : 2);
        }
        const double cpu = Support::threadCpuSeconds() - start;
        // a second or two under the sanitizers; linear whatever the load
        EXPECT_LT(cpu, 30.0) << cpu << " s";
        // hundreds of thousands, one or more per item, before
        EXPECT_LT(thrown.load() - thrownBefore, 16u);
        EXPECT_LT(heap.growth(), c.memory * c.text.size())
            << "peak heap " << heap.growth() << " for a field of " << c.text.size();
    }
}
