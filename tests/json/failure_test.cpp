#include <atomic>
#include <functional>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libfastjson/json.h>

#include "json/pointer.h"
#include "json/value.h"

// Stores into arrays fail here as they do when the library cannot grow an
// array: this program defines libfastjson's store in front of the library's.

namespace {

std::atomic<bool> storesFail{false};

/** makes every array store fail while it lives */
struct FailingStores
{
    FailingStores() { storesFail = true; }
    ~FailingStores() { storesFail = false; }
};

}

extern "C" int fjson_object_array_put_idx(struct fjson_object *array, int index, struct fjson_object *value)
{
    if (storesFail) return -1;
    using Store = int(struct fjson_object *, int, struct fjson_object *);
    static auto *store = reinterpret_cast<Store *>(dlsym(RTLD_NEXT, "fjson_object_array_put_idx"));
    return store(array, index, value);
}

using namespace Zorvane::JSON;

TEST(FailingArrayStore, EditsReportFailureAndLeakNothing)
{
    // every case makes fresh values: a reference leaked by a failed store
    // shows as a leak when the program ends
    struct Case
    {
        const char *name, *document;
        std::function<bool(Value &)> edit;
        const char *after;
    };
    const Case cases[] = {
        {"append", "[1]", [](Value &v) { return v.append(Value("x")); }, "[ 1 ]"},
        {"append to a new array", "{}", [](Value &v) { return v.append(Value("x")); }, "[ ]"},
        {"set in an array", "{\"a\": [1]}", [](Value &v) { return v.set(Pointer("/a/1"), Value("x")); },
         "{ \"a\": [ 1 ] }"},
        {"set a new array", "{}", [](Value &v) { return v.set(Pointer("/a/0"), Value("x")); }, "{ \"a\": [ ] }"},
        {"add inside", "{\"a\": [1, 2]}", [](Value &v) { return v.add(Pointer("/a/0"), Value("x")); },
         "{ \"a\": [ 1, 2 ] }"},
        {"add at the end", "{\"a\": [1]}", [](Value &v) { return v.add(Pointer("/a/-"), Value("x")); },
         "{ \"a\": [ 1 ] }"},
        {"replace", "{\"a\": [1]}", [](Value &v) { return v.replace(Pointer("/a/0"), Value("x")); },
         "{ \"a\": [ 1 ] }"},
        {"copy", "{\"a\": [1], \"b\": \"x\"}", [](Value &v) { return v.copy(Pointer("/b"), Pointer("/a/-")); },
         "{ \"a\": [ 1 ], \"b\": \"x\" }"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Value document = Value::parseCString(c.document);
        {
            FailingStores failing;
            EXPECT_FALSE(c.edit(document));
        }
        EXPECT_EQ(document.json(), c.after);
    }
}

TEST(FailingArrayStore, CloneThatCannotBeFilledIsNull)
{
    Value document = Value::parseCString("{\"a\": [1, [2]], \"b\": {\"c\": [3]}}");
    FailingStores failing;
    EXPECT_TRUE(document.clone(true).isNull());
    EXPECT_TRUE(document.get("a").clone(false).isNull());
    // nothing to store: still copied
    EXPECT_EQ(Value::parseCString("[]").clone(true).json(), "[ ]");
    EXPECT_EQ(Value::parseCString("{\"x\": 1}").clone(true).json(), "{ \"x\": 1 }");
}
