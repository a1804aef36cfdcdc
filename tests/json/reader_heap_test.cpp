// The reader's own heap blocks beside libfastjson's: one program of its
// own, since counting replaces the allocator
#include <string>

#include <gtest/gtest.h>

#include "json/function.h"
#include "json/value.h"
#include "support/fixtures/heap_blocks.h"

using namespace Zorvane::JSON;

namespace {

std::string objectOf(size_t members)
{
    std::string text = "{";
    for (size_t i = 0; i < members; ++i) text += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    return text;
}

// the blocks libfastjson itself takes for the same object, made member by member
size_t libraryBlocks(size_t members)
{
    Support::HeapBlocks blocks;
    fjson_object *object = function::new_object();
    for (size_t i = 0; i < members; ++i) {
        const std::string name = "member" + std::to_string(i);
        function::object_add_new(object, name.c_str(), function::new_int64(int64_t(i)));
    }
    const size_t count = blocks.count();
    function::put(object);
    return count;
}

size_t readerBlocks(const std::string &text)
{
    Support::HeapBlocks blocks;
    Value value = Value::parse(text);
    const size_t count = blocks.count();
    EXPECT_FALSE(value.isNull());
    return count;
}

}

// A sender chooses how many members an object has: telling a name given
// twice must cost the reader no block per member (a node each would make
// the allocator's work grow with the count), only the few of its growing
// buffers, beside the blocks of libfastjson's own values
TEST(ReaderHeap, MembersOfOneObjectCostNoBlockBeyondLibfastjsonsOwn)
{
    for (size_t members : {1000u, 100000u}) {
        SCOPED_TRACE(members);
        const std::string text = objectOf(members);
        // the names made to build the library's object count too: made here, they are strings too short
        // to take a block
        const size_t library = libraryBlocks(members);
        const size_t reader = readerBlocks(text);
        EXPECT_LT(reader, library + 100) << library << " blocks of libfastjson's";
    }
}
