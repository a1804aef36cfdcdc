#include <atomic>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libfastjson/json.h>

#include "browse/url/url.h"
#include "fennic/message.h"
#include "fennic/wildcard_pointer.h"

// libfastjson finds a member by comparing its name with the object's members
// one by one: this program defines the member lookup and removal in front of
// the library's and counts the members each call may compare, which is the
// cost of a filter whatever the clock of a busy machine says.

namespace {

std::atomic<size_t> membersCompared{0};
std::atomic<size_t> memberCalls{0};

void count(struct fjson_object *object)
{
    ++memberCalls;
    if (fjson_object_get_type(object) == fjson_type_object) membersCompared += fjson_object_object_length(object);
}

template <class Function> Function *library(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

}

extern "C" fjson_bool fjson_object_object_get_ex(struct fjson_object *object, const char *name,
                                                 struct fjson_object **value)
{
    using Lookup = fjson_bool(struct fjson_object *, const char *, struct fjson_object **);
    static auto *lookup = library<Lookup>("fjson_object_object_get_ex");
    count(object);
    return lookup(object, name, value);
}

extern "C" void fjson_object_object_del(struct fjson_object *object, const char *name)
{
    using Removal = void(struct fjson_object *, const char *);
    static auto *removal = library<Removal>("fjson_object_object_del");
    count(object);
    removal(object, name);
}

namespace {

const Zorvane::Browse::Url endpoint(std::string("http://127.0.0.1:8000/hook"));

// many root members beside an array of many cards, each with a number to remove
std::string cards(size_t rootMembers, size_t cardCount)
{
    std::string body = "{";
    for (size_t i = 0; i < rootMembers; ++i) body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    body += "\"cards\":[";
    for (size_t i = 0; i < cardCount; ++i) {
        if (i) body += ",";
        body += "{\"holder\":\"h\",\"number\":" + std::to_string(i) + ",\"expires\":\"12/30\"}";
    }
    return body + "]}";
}

}

TEST(FilterCost, WildcardRemovalComparesEachMemberAFewTimes)
{
    struct Case
    {
        const char *filters;
        size_t rootMembers, cardCount, removed;
    };
    // each lookup of "cards" from the root would compare all its members again
    const Case cases[] = {
        {"/cards/*/number", 4000, 4000, 4000},
        {"/cards/*/number", 16000, 1000, 1000},
        {"/cards/*/number", 1000, 16000, 16000},
        {"/cards/*", 8000, 8000, 8000},
        {"/cards/*/number /cards/*/holder", 8000, 8000, 16000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.filters) + ", " + std::to_string(c.rootMembers) + " root members, " +
                     std::to_string(c.cardCount) + " cards");
        const std::string body = cards(c.rootMembers, c.cardCount);
        const auto filters = WildcardPointer::list(c.filters);
        membersCompared = 0;
        memberCalls = 0;
        Message message(body.data(), body.size(), endpoint, filters);
        // the members of the whole document, those of the cards included
        const size_t members = c.rootMembers + 1 + 3 * c.cardCount;
        EXPECT_LE(membersCompared.load(), 4 * filters.size() * members);
        EXPECT_LE(memberCalls.load(), 4 * filters.size() * (c.cardCount + 1) + 8);
        // and it took out what it selects
        Zorvane::JSON::Value expected = Zorvane::JSON::Value::parse(body);
        size_t removed = 0;
        for (const auto &filter : filters) removed += filter.remove(expected);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(message.body().json(), expected.json());
    }
}
