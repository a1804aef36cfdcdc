/*
 * Checks Function<> bindings written the usual way, with a function-local static Library and a
 * static Function inside each wrapper. The tests cover the error text for a missing symbol, a new
 * attempt after a failed binding, a single binding under concurrent first calls, and arguments
 * passed through unchanged. STUB_ONE and STUB_LATE name the stub library files.
 */
#include "dynamic/function.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dynamic/library.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Dynamic;

namespace {

/**
 *  Wrappers written the way every user of the binding writes them: the
 *  library and each binding are function-local statics.
 */
namespace Stub {

// Tried in order up to the nullptr; the absent first name makes the lookup fall through to
// STUB_ONE.
const char *versions[] = {"libzorvane_absent.so", STUB_ONE, nullptr};

// Counts how many times the static initializer below ran.
std::atomic<int> bindings{0};

Library &library()
{
    static Library library(versions);
    return library;
}

int stub_increment()
{
    // Function-local statics are initialized once, even under concurrent first calls, so this
    // lambda runs once and bindings ends at 1.
    static Function<int()> func = [] {
        ++bindings;
        return Function<int()>(library(), "stub_increment");
    }();
    return func();
}

int stub_absent()
{
    static Function<int()> func(library(), "stub_absent");
    return func();
}

}

namespace Self {

Library &library()
{
    // Default-constructed, so it searches the process image rather than a named file.
    static Library library;
    return library;
}

int stub_late_value()
{
    static Function<int()> func(library(), "stub_late_value");
    return func();
}

}

}

TEST(FunctionBinding, MissingFunctionThrowsTheLoaderTextOnEveryCall)
{
    // the loader's own text for the symbol, made the same way
    void *handle = dlopen(STUB_ONE, RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dlsym(handle, "stub_absent"), nullptr);
    // dlerror is read straight after the failed dlsym, because reading it clears the message.
    const std::string expected = std::string("Method stub_absent not found ") + dlerror();
    dlclose(handle);

    // Both calls must throw the same text, so a failed binding is never kept as bound.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Support::thrownText([] { Stub::stub_absent(); }), expected);
    }
}

TEST(FunctionBinding, FailedBindingIsRetriedOnTheNextCall)
{
    // rfind with position 0 returns 0 only when the text begins with the prefix.
    EXPECT_EQ(Support::thrownText([] { Self::stub_late_value(); }).rfind("Method stub_late_value not found ", 0), 0u);

    // once the function is in the global scope the same wrapper binds it
    void *late = dlopen(STUB_LATE, RTLD_NOW | RTLD_GLOBAL);
    // The first constructor threw, so the static was never initialized and this call binds it
    // again, now finding the symbol in the global scope.
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(Self::stub_late_value(), 42);
    EXPECT_EQ(Self::stub_late_value(), 42);
}

TEST(FunctionBinding, ConcurrentFirstCallsMakeOneBinding)
{
    constexpr int threads = 8;
    constexpr int callsPerThread = 1000;

    std::atomic<bool> start{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&start] {
            while (!start) std::this_thread::yield();
            for (int call = 0; call < callsPerThread; ++call) Stub::stub_increment();
        });
    }
    start = true;
    for (auto &worker : workers) worker.join();

    EXPECT_EQ(Stub::bindings, 1);
    // The stub counter saw all 8000 calls plus this one, so every thread called the same file.
    EXPECT_EQ(Stub::stub_increment(), threads * callsPerThread + 1);
}

TEST(FunctionCall, ArgumentsAndResultPassUnchanged)
{
    Library self;
    // strncmp is found in the process image; the results show the arguments arrive intact.
    Function<int(const char *, const char *, size_t)> compare(self, "strncmp");
    EXPECT_EQ(compare("abcX", "abcY", 3), 0);
    EXPECT_LT(compare("abcX", "abcY", 4), 0);
}
