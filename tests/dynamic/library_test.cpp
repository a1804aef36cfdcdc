/*
 * Checks how Library picks a file from its candidate names, what it reports when none loads, what
 * the process image exposes, and how bindings keep a file loaded. Testing::loaded uses RTLD_NOLOAD
 * to ask whether a file is mapped without mapping it.
 */
#include "dynamic/library.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynamic/function.h"
#include "dynamic/optional_function.h"
#include "loaded.h"

using namespace Zorvane::Dynamic;

namespace {

// An absolute path and a bare name, so both lookup forms are shown to fail.
constexpr const char *absentOne = "/nonexistent/libzorvane_absent.so.1";
constexpr const char *absentTwo = "libzorvane_absent.so.2";

}

TEST(LibraryOpen, FirstNameThatLoadsWinsAndLaterNamesAreNotTried)
{
    struct Case
    {
        const char *name;
        std::vector<const char *> versions;
        int identity;
        const char *loads;
        const char *untried;
    };
    // stub_identity answers 1 from STUB_ONE and 2 from STUB_TWO, which shows which file won. In
    // the second case two absent names are skipped first.
    const Case cases[] = {
        {"first loads", {STUB_ONE, STUB_TWO, nullptr}, 1, STUB_ONE, STUB_TWO},
        {"later loads", {absentOne, absentTwo, STUB_TWO, STUB_ONE, nullptr}, 2, STUB_TWO, STUB_ONE},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Precondition: if the untried file were already mapped, the later check could not tell
        // anything.
        ASSERT_FALSE(Testing::loaded(test.untried));
        {
            Library library(test.versions.data());
            EXPECT_TRUE(library.valid());
            EXPECT_TRUE(library.named());
            EXPECT_NE(library.handle(), nullptr);
            EXPECT_EQ(Function<int()>(library, "stub_identity")(), test.identity);
            EXPECT_FALSE(Testing::loaded(test.untried));
        }
        // the last share is gone: the file is closed again
        EXPECT_FALSE(Testing::loaded(test.loads));
    }
}

TEST(LibraryOpen, NoNameLoadsLeavesAnInvalidNamedLibrary)
{
    const char *versions[] = {absentOne, absentTwo, nullptr};

    // the text the loader gives for the last candidate, to compare with
    EXPECT_EQ(dlopen(absentTwo, RTLD_NOW), nullptr);
    // Read at once so that it matches the text the library kept from its own last attempt.
    const std::string openError = dlerror();

    Library library(versions);
    EXPECT_FALSE(library.valid());
    EXPECT_TRUE(library.named());
    EXPECT_EQ(library.handle(), nullptr);

    // malloc is in the process, so finding it would mean a null handle was searched
    OptionalFunction<void *(size_t)> optional(library, "malloc");
    EXPECT_FALSE(optional.valid());
    EXPECT_THROW(optional(1), std::bad_function_call);

    // the first required binding reports the failed open, the second nothing more
    struct Case
    {
        const char *function;
        std::string text;
    };
    // Only the first required binding carries the open error. The second gets just the prefix, so
    // the stored error is reported once.
    const Case cases[] = {
        {"first_missing", "Method first_missing not found " + openError},
        {"second_missing", "Method second_missing not found "},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.function);
        try {
            // A required binding throws runtime_error from its constructor when the symbol cannot
            // be bound.
            Function<int()> function(library, test.function);
            ADD_FAILURE() << "bound a function of a library that did not load";
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(error.what(), test.text);
        }
    }
}

TEST(LibraryOpen, ProcessImageFindsGlobalFunctionsButNotFilesOpenedHere)
{
    const char *versions[] = {STUB_ONE, nullptr};
    Library stub(versions);
    ASSERT_TRUE(stub.valid());

    // Default construction opens the process image, so named() is false.
    Library self;
    EXPECT_TRUE(self.valid());
    EXPECT_FALSE(self.named());

    Function<size_t(const char *)> length(self, "strlen");
    EXPECT_EQ(length("zorvane"), 7u);

    // files opened by a Library never join the global scope
    EXPECT_FALSE(OptionalFunction<int()>(self, "stub_identity").valid());
}

TEST(LibraryOpen, OpenReplacesTheProcessImage)
{
    const char *versions[] = {absentOne, STUB_TWO, nullptr};
    Library library;
    ASSERT_FALSE(library.named());
    // open on a process-image library switches it to the first candidate that loads, which here is
    // STUB_TWO.
    library.open(versions);
    EXPECT_TRUE(library.valid());
    EXPECT_TRUE(library.named());
    EXPECT_EQ(Function<int()>(library, "stub_identity")(), 2);
}

TEST(LibraryLifetime, BindingKeepsTheFileLoadedAfterItsLibraryIsGone)
{
    const char *versions[] = {STUB_KEPT, nullptr};
    auto library = std::make_unique<Library>(versions);
    auto function = std::make_unique<Function<int()>>(*library, "stub_kept_value");
    OptionalFunction<int()> optional(*library, "stub_kept_value");

    // The Function and the OptionalFunction each still hold a share, so the file stays mapped and
    // callable.
    library.reset();
    EXPECT_TRUE(Testing::loaded(STUB_KEPT));
    EXPECT_EQ((*function)(), 7);

    function.reset();
    EXPECT_TRUE(Testing::loaded(STUB_KEPT));
    EXPECT_EQ(optional(), 7);
}

TEST(LibraryLifetime, LastShareClosesTheFile)
{
    const char *versions[] = {STUB_KEPT, nullptr};
    {
        // STUB_KEPT is used only here and above, so no other share keeps it mapped after this
        // scope.
        Library library(versions);
        OptionalFunction<int()> optional(library, "stub_kept_value");
        EXPECT_TRUE(Testing::loaded(STUB_KEPT));
    }
    EXPECT_FALSE(Testing::loaded(STUB_KEPT));
}
