// The ranking of a full server's places, with stand-in connections whose
// standing the test sets: which one a newcomer takes, by address or by
// usefulness, and that choosing asks only the chosen one, however many
// places there are.
#include "httpd/http/places.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns/ip.h"

using namespace Zorvane::Httpd;

namespace {

using Rule = Standing::Rule;
using Share = Standing::Share;

/** a connection whose standing is what the test says; counts how often it is asked */
struct StandIn : Reclaimable
{
    Standing now;
    mutable int asked = 0;
    Places::Seat seat{this};

    Standing standing(double) const override
    {
        ++asked;
        return now;
    }
    void reclaim(Manner) override {}
};

Standing of(Rule rule, double key, Share share, double order)
{
    Standing standing;
    standing.rule = rule;
    (rule == Rule::waiting ? standing.since : standing.rate) = key;
    standing.share = share;
    standing.order = order;
    return standing;
}

/** a place: its address and standing */
struct Held
{
    const char *address;
    Standing standing;
};

struct Case
{
    const char *name;
    std::vector<Held> held;
    const char *newcomer;
    int chosen; // index into held, -1 for none
    bool byAddress;
};

/** seats the places in order, then the newcomer, asks at loop time 50, and checks the one chosen */
void expectChoice(const Case &one)
{
    SCOPED_TRACE(one.name);
    Places places;
    std::vector<std::unique_ptr<StandIn>> seated;
    for (const Held &held : one.held) {
        seated.push_back(std::make_unique<StandIn>());
        seated.back()->now = held.standing;
        places.seat(seated.back()->seat, DNS::Ip(held.address), held.standing);
    }
    StandIn newcomer;
    newcomer.now = Standing::waitingSince(100);
    places.seat(newcomer.seat, DNS::Ip(one.newcomer), newcomer.now);
    const Places::Choice choice = places.choose(&newcomer.seat, 50);
    if (one.chosen < 0) {
        EXPECT_EQ(choice.victim, nullptr);
        return;
    }
    EXPECT_EQ(choice.victim, seated[static_cast<size_t>(one.chosen)].get());
    EXPECT_EQ(choice.byAddress, one.byAddress);
}

TEST(Places, NewcomerTakesByAddressThenByUsefulness)
{
    const Standing answering = of(Rule::kept, 0, Share::answering, 240);
    const Standing working = of(Rule::kept, 0, Share::working, 0);
    const Standing between = of(Rule::kept, 0, Share::between, 240);
    const Standing reading = of(Rule::kept, 0, Share::reading, 240);
    const Standing slowReader = of(Rule::slow, 10, Share::answering, 10);
    const Standing waiting = of(Rule::waiting, 5, Share::idle, 5);
    const Standing never = Standing::untouchable();
    const Case cases[] = {
        {"from another address: the one that took nothing goes first",
         {{"10.0.0.1", answering}, {"10.0.0.1", between}, {"10.0.0.1", reading}},
         "10.0.0.2",
         2,
         true},
        {"then the one between answers", {{"10.0.0.1", answering}, {"10.0.0.1", between}}, "10.0.0.2", 1, true},
        {"a reader at a good rate before the handler's work",
         {{"10.0.0.1", working}, {"10.0.0.1", answering}},
         "10.0.0.2",
         1,
         true},
        {"the address that holds the most gives",
         {{"10.0.0.3", reading}, {"10.0.0.1", answering}, {"10.0.0.1", answering}},
         "10.0.0.2",
         1,
         true},
        {"from the address that holds the most: good readers keep their places",
         {{"10.0.0.1", answering}, {"10.0.0.1", working}},
         "10.0.0.1",
         -1,
         false},
        {"from the address that holds the most: the slow one gives way",
         {{"10.0.0.1", answering}, {"10.0.0.1", slowReader}},
         "10.0.0.1",
         1,
         false},
        {"as many places as the other address: judged by usefulness",
         {{"10.0.0.1", answering}, {"10.0.0.2", waiting}},
         "10.0.0.2",
         1,
         false},
        {"waiting for nothing before slow", {{"10.0.0.1", slowReader}, {"10.0.0.1", waiting}}, "10.0.0.1", 1, false},
        {"an IPv6 /64 is one address",
         {{"2001:db8::1", answering}, {"2001:db8::2", answering}},
         "2001:db8::3",
         -1,
         false},
        {"another /64 is another address",
         {{"2001:db8::1", answering}, {"2001:db8::2", answering}},
         "2001:db8:0:1::1",
         0,
         true},
        {"never is never taken", {{"10.0.0.1", never}, {"10.0.0.1", never}}, "10.0.0.2", -1, false},
    };
    for (const Case &one : cases) expectChoice(one);
}

// An idle kept-alive connection gives its place before a newcomer is
// refused, whatever its address holds, the one idle longest first; a
// silent client's place stays within the shares, and a place taken by
// address or by usefulness still comes first.
TEST(Places, IdleKeptAliveGivesWayBeforeANewcomerIsRefused)
{
    const Standing answering = of(Rule::kept, 0, Share::answering, 240);
    const Standing silent = of(Rule::waiting, 5, Share::idle, 5);
    auto kept = [](double since) { return Standing::waitingSince(since, true); };
    std::vector<Held> tenAddresses;
    const char *others[] = {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6",
                            "10.0.0.7", "10.0.0.8", "10.0.0.9", "10.0.0.10"};
    // idle since 30, 29, ... 22: the last seated has been idle longest
    for (size_t i = 0; i < std::size(others); ++i)
        tenAddresses.push_back({others[i], kept(30. - static_cast<double>(i))});
    tenAddresses.push_back({"10.0.0.1", answering});
    const Case cases[] = {
        {"ten addresses, nine of them idle kept alive: a busy address's second connection takes the longest idle",
         tenAddresses, "10.0.0.1", 8, false},
        {"of an address that holds as many as the newcomer's",
         {{"10.0.0.2", kept(5)}, {"10.0.0.1", answering}},
         "10.0.0.1",
         0,
         false},
        {"a silent client of such an address keeps its place",
         {{"10.0.0.2", silent}, {"10.0.0.1", answering}},
         "10.0.0.1",
         -1,
         false},
        {"the newcomer's own idle place before another's",
         {{"10.0.0.2", kept(5)}, {"10.0.0.1", kept(20)}, {"10.0.0.1", answering}},
         "10.0.0.1",
         1,
         false},
        {"by address first, where an address holds an excess",
         {{"10.0.0.2", kept(5)}, {"10.0.0.3", answering}, {"10.0.0.3", answering}, {"10.0.0.3", answering}},
         "10.0.0.1",
         1,
         true},
        {"idle and kept alive before slow",
         {{"10.0.0.2", kept(5)}, {"10.0.0.1", of(Rule::slow, 10, Share::answering, 10)}},
         "10.0.0.1",
         0,
         false},
    };
    for (const Case &one : cases) expectChoice(one);
}

// A place moves between addresses only to even out a real excess: the
// giving address holds at least two more than the newcomer's; of tied
// addresses the one with the least useful place gives, then the oldest,
// whatever their order in memory; by usefulness a newcomer takes nothing
// of an address that holds no more than its own, which would take the
// place back; a place not to be judged yet (a newcomer's grace) is kept.
TEST(Places, PlacesMoveBetweenAddressesOnlyToEvenOutAnExcess)
{
    const Standing answering = of(Rule::kept, 0, Share::answering, 240);
    const Standing working = of(Rule::kept, 0, Share::working, 0);
    const Standing waiting = of(Rule::waiting, 5, Share::idle, 5);
    const Standing fresh = Standing::waitingSince(60);
    const Standing handshake = Standing::newcomer(60);
    const Case cases[] = {
        {"one place more is no excess: a download of an address of one place stays",
         {{"10.0.0.1", answering}, {"10.0.0.3", answering}, {"10.0.0.4", answering}},
         "10.0.0.2",
         -1,
         false},
        {"addresses of one place each: the silent one goes, by usefulness",
         {{"10.0.0.1", answering},
          {"10.0.0.3", answering},
          {"10.0.0.4", waiting},
          {"10.0.0.5", answering},
          {"10.0.0.6", answering}},
         "10.0.0.2",
         2,
         false},
        {"one more than the newcomer's own address holds: nothing moves",
         {{"10.0.0.1", answering}, {"10.0.0.1", answering}, {"10.0.0.2", answering}},
         "10.0.0.2",
         -1,
         false},
        {"by usefulness nothing of an address that holds as many as the newcomer's",
         {{"10.0.0.1", waiting}, {"10.0.0.2", answering}},
         "10.0.0.2",
         -1,
         false},
        {"by usefulness from an address that holds more",
         {{"10.0.0.1", answering}, {"10.0.0.1", waiting}, {"10.0.0.2", answering}},
         "10.0.0.2",
         1,
         false},
        {"tied addresses: the one whose least useful place took nothing gives it",
         {{"10.0.0.1", answering},
          {"10.0.0.1", answering},
          {"10.0.0.3", answering},
          {"10.0.0.3", answering},
          {"10.0.0.4", answering},
          {"10.0.0.4", waiting},
          {"10.0.0.5", answering},
          {"10.0.0.5", answering}},
         "10.0.0.2",
         5,
         true},
        {"tied addresses of equal places: the oldest place goes",
         {{"10.0.0.5", working}, {"10.0.0.5", working}, {"10.0.0.1", working}, {"10.0.0.1", working}},
         "10.0.0.2",
         0,
         true},
        {"a newcomer within its grace is not waiting yet", {{"10.0.0.1", fresh}}, "10.0.0.1", -1, false},
        {"nor one in its TLS handshake, ever", {{"10.0.0.1", handshake}}, "10.0.0.1", -1, false},
        {"but a newcomer of an address with an excess is its first place to go",
         {{"10.0.0.1", answering}, {"10.0.0.1", handshake}, {"10.0.0.1", answering}},
         "10.0.0.2",
         1,
         true},
    };
    for (const Case &one : cases) expectChoice(one);
}

// One that stood better than it was ranked is ranked again and the next is
// asked, a bounded number of times; the places an address holds follow the
// seats that come and go, and an address without one keeps no entry.
TEST(Places, StaleRankingIsMendedAndAddressesComeAndGo)
{
    Places places;
    std::vector<std::unique_ptr<StandIn>> seated;
    for (int i = 0; i < 20; ++i) {
        seated.push_back(std::make_unique<StandIn>());
        // ranked as waiting, but each works on a request by now
        seated.back()->now = of(Rule::kept, 0, Share::working, 0);
        places.seat(seated.back()->seat, DNS::Ip("10.0.0.1"), Standing::waitingSince(i));
    }
    StandIn newcomer;
    places.seat(newcomer.seat, DNS::Ip("10.0.0.1"), Standing::waitingSince(100));
    EXPECT_EQ(places.choose(&newcomer.seat, 200).victim, nullptr);
    int asked = 0;
    for (auto &one : seated) asked += one->asked;
    EXPECT_EQ(asked, Places::attempts);
    // asked again, the ones mended are not asked twice: the rest are, up to the bound
    EXPECT_EQ(places.choose(&newcomer.seat, 200).victim, nullptr);
    asked = 0;
    for (auto &one : seated) asked += one->asked;
    EXPECT_EQ(asked, 2 * Places::attempts);
    for (auto &one : seated) EXPECT_LE(one->asked, 1);

    EXPECT_EQ(places.held(newcomer.seat), 21u);
    EXPECT_EQ(places.addresses(), 1u);
    StandIn other;
    places.seat(other.seat, DNS::Ip("::1"), Standing::waitingSince(0));
    EXPECT_EQ(places.addresses(), 2u);
    other.seat.leave();
    EXPECT_EQ(places.addresses(), 1u);
    seated.clear();
    EXPECT_EQ(places.held(newcomer.seat), 1u);
}

// A newcomer owed a place by address gets one though every ranking it asks has gone stale: staleness
// decides which place goes, never that none does.
TEST(Places, StaleRankingStillGivesTheNewcomerOfAnotherAddressAPlace)
{
    Places places;
    std::vector<std::unique_ptr<StandIn>> seated;
    for (int i = 0; i < 20; ++i) {
        seated.push_back(std::make_unique<StandIn>());
        // ranked as having taken nothing, but each takes an answer by now, the later ones faster
        seated.back()->now = of(Rule::kept, 0, Share::answering, 240 + i);
        places.seat(seated.back()->seat, DNS::Ip("10.0.0.1"), Standing::waitingSince(i));
    }
    StandIn newcomer;
    places.seat(newcomer.seat, DNS::Ip("10.0.0.2"), Standing::waitingSince(100));
    const auto choice = places.choose(&newcomer.seat, 200);
    int asked = 0;
    for (auto &one : seated) asked += one->asked;
    EXPECT_EQ(asked, Places::attempts);
    ASSERT_NE(choice.victim, nullptr);
    EXPECT_TRUE(choice.byAddress);
    // one of those asked, whose standing is now known
    EXPECT_EQ(static_cast<StandIn *>(choice.victim)->asked, 1);
    // an address of no connection but the newcomer's is refused nothing while another holds more
    seated.clear();
    EXPECT_EQ(places.choose(&newcomer.seat, 200).victim, nullptr);
}

// Choosing asks the chosen one only: 4,000 places cost a newcomer what 50 do.
TEST(Places, ChoosingAsksOnlyTheChosen)
{
    for (const int count : {50, 4000}) {
        SCOPED_TRACE(count);
        Places places;
        std::vector<std::unique_ptr<StandIn>> seated;
        for (int i = 0; i < count; ++i) {
            seated.push_back(std::make_unique<StandIn>());
            seated.back()->now = of(Rule::kept, 0, Share::answering, 240 + i);
            places.seat(seated.back()->seat, DNS::Ip("10.0.0.1"), seated.back()->now);
        }
        StandIn newcomer;
        places.seat(newcomer.seat, DNS::Ip("10.0.0.2"), Standing::waitingSince(0));
        EXPECT_EQ(places.choose(&newcomer.seat, 1).victim, seated.front().get());
        StandIn refused;
        places.seat(refused.seat, DNS::Ip("10.0.0.1"), Standing::waitingSince(0));
        EXPECT_EQ(places.choose(&refused.seat, 1).victim, nullptr);
        int asked = 0;
        for (auto &one : seated) asked += one->asked;
        EXPECT_EQ(asked, 1);
    }
}

}
