/*
 * Pins the text, kind and flags of the resolver's exception types and the way Handler's error
 * overloads pass an exception down to a plain kind-and-message form. Exception carries one kind,
 * while RcodeException, TimeoutException and GaiException derive a kind, a text and the temporary
 * and nxdomain flags from a DNS response code, a timeout or a getaddrinfo code. Two test handlers
 * show the fall-through: Innermost overrides only the kind forms, and Middle also overrides one
 * Exception form, which then stops the fall-through for that key.
 */
#include "resolver/jobs/exception.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resolver/jobs/handler.h"
#include "resolver/ranges/ip_address.h"

using namespace Zorvane::Dns;

// Kinds 1, 2 and 4 to 6 have texts of their own; 3, 7 and the out-of-range 0 and 8 all read
// "Unknown Error".
TEST(Exception, KindsTellTheirTextTypeAndTemporariness)
{
    struct Case
    {
        int kind;
        const char *text;
    };
    const Case cases[] = {
        {1, "Unable to respond"},       {2, "Request timeout"},         {3, "Unknown Error"},
        {4, "Hostname does not exist"}, {5, "No records of this type"}, {6, "System Error"},
        {7, "Unknown Error"},           {0, "Unknown Error"},           {8, "Unknown Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Exception exception{Error(c.kind)};
        EXPECT_STREQ(exception.what(), c.text);
        EXPECT_EQ(exception.type(), c.kind);
        // A plain Exception is never temporary nor nxdomain, not even of kind 1 or 4: these flags
        // come from the derived types.
        EXPECT_FALSE(exception.temporary());
        EXPECT_FALSE(exception.nxdomain());
    }
}

TEST(RcodeException, CodesMapToKinds)
{
    struct Case
    {
        int rcode;
        const char *text;
        int type;
        bool temporary;
        bool nxdomain;
    };
    // SERVFAIL maps to kind 1 and is temporary, NXDOMAIN to kind 4 with nxdomain set, NOTAUTH and
    // NOTZONE to kind 5, and the rest to kind 7; code 0 and 16, which have no name here, share
    // "Unknown error: Rcode unknown".
    const Case cases[] = {
        {0, "Unknown error: Rcode unknown", 7, false, false},
        {1, "rcode 1 (FORMERR): Format Error", 7, false, false},
        {2, "rcode 2 (SERVFAIL): Server Failure", 1, true, false},
        {3, "rcode 3 (NXDOMAIN): Non-Existent Domain", 4, false, true},
        {5, "rcode 5 (REFUSED): Query Refused", 7, false, false},
        {9, "rcode 9 (NOTAUTH): Server Not Authoritative for zone", 5, false, false},
        {10, "rcode 10 (NOTZONE): Name not contained in zone", 5, false, false},
        {16, "Unknown error: Rcode unknown", 7, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rcode);
        RcodeException exception(c.rcode);
        EXPECT_STREQ(exception.what(), c.text);
        EXPECT_EQ(exception.type(), c.type);
        EXPECT_EQ(exception.temporary(), c.temporary);
        EXPECT_EQ(exception.nxdomain(), c.nxdomain);
    }
    TimeoutException timeout;
    EXPECT_STREQ(timeout.what(), "DNS request timeout");
    EXPECT_EQ(timeout.type(), 2);
    EXPECT_TRUE(timeout.temporary());
}

TEST(GaiException, CodesMapToKinds)
{
    GaiException noname(EAI_NONAME, nullptr);
    EXPECT_EQ(noname.type(), 4);
    EXPECT_TRUE(noname.nxdomain());
    EXPECT_STREQ(noname.what(), gai_strerror(EAI_NONAME));
    GaiException again(EAI_AGAIN, nullptr);
    EXPECT_EQ(again.type(), 1);
    EXPECT_TRUE(again.temporary());
    // errno is set before the EAI_SYSTEM exception is built, so its text is taken from errno at
    // construction.
    errno = ENOENT;
    GaiException system(EAI_SYSTEM, nullptr);
    EXPECT_STREQ(system.what(), strerror(ENOENT));
    EXPECT_EQ(system.type(), 6);
    EXPECT_EQ(GaiException(EAI_NODATA, nullptr).type(), 5);
    EXPECT_EQ(GaiException(EAI_FAIL, nullptr).type(), 7);
}

namespace {

/** overrides only the innermost error forms, so every report falls through to them */
struct Innermost : Handler
{
    using Handler::onError;
    std::vector<std::string> seen;
    // Only this form records the message, so its lines show what() of the exception that fell
    // through.
    void onError(const char *name, Error kind, const char *message) override
    {
        seen.push_back(std::string(name) + " " + std::to_string(kind) + " " + message);
    }
    void onError(const char *domain, const char *selector, Error kind, const char *) override
    {
        seen.push_back(std::string(domain) + "/" + selector + " " + std::to_string(kind));
    }
    void onError(const IpAddress &, Error kind, const char *) override
    {
        seen.push_back("address " + std::to_string(kind));
    }
    void onError(const char *name, uint16_t port, const char *protocol, Error kind, const char *) override
    {
        seen.push_back(std::string(name) + ":" + std::to_string(port) + "/" + protocol + " " + std::to_string(kind));
    }
};

/** overrides the Exception form of the name key: the kind form below it is not reached */
struct Middle : Innermost
{
    using Innermost::onError;
    std::vector<const Exception *> caught;
    // Takes the exception by reference, so the recorded pointer is the caller's object itself.
    void onError(const char *, const Exception &exception) override { caught.push_back(&exception); }
};

}

TEST(Handler, ErrorFormsFallThroughToTheKindForm)
{
    Innermost handler;
    handler.onError("a.test", RcodeException(3));
    handler.onError("a.test", TimeoutException());
    handler.onError("a.test", GaiException(EAI_AGAIN, nullptr));
    // SERVFAIL given to the domain and selector form arrives as kind 1.
    handler.onError("d.test", "sel", RcodeException(2));
    handler.onError(IpAddress("192.0.2.1"), TimeoutException());
    handler.onError("m.test", 25, "tcp", Exception(NoRecords));
    // Every overload taking an exception reached the matching kind form: an rcode of 3 becomes
    // kind 4, a timeout 2, EAI_AGAIN 1, and the plain NoRecords 5.
    EXPECT_EQ(handler.seen, (std::vector<std::string>{
                                "a.test 4 rcode 3 (NXDOMAIN): Non-Existent Domain",
                                "a.test 2 DNS request timeout",
                                std::string("a.test 1 ") + gai_strerror(EAI_AGAIN),
                                "d.test/sel 1",
                                "address 2",
                                "m.test:25/tcp 5",
                            }));

    Middle middle;
    RcodeException rcode(2);
    middle.onError("b.test", rcode);
    ASSERT_EQ(middle.caught.size(), 1u);
    // The same object the caller passed was handed over, and nothing reached the kind form.
    EXPECT_EQ(middle.caught[0], &rcode);
    EXPECT_TRUE(middle.seen.empty());
}
