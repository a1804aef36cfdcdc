#include "rabbit/return_ledger.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/fixtures/colliding_names.h"

using Zorvane::Rabbit::ReturnLedger;

namespace {

ReturnLedger::Fingerprint toQueue(const std::string &body) { return ReturnLedger::fingerprint("", "queue", body); }

// a message of the place and body comes back, its body in pieces as frames bring it
void giveBack(ReturnLedger &ledger, std::string_view exchange, std::string_view routingKey, std::string_view body,
              size_t frame = 4)
{
    ledger.beginReturn(exchange, routingKey);
    ledger.returnSize(body.size());
    for (size_t at = 0; at < body.size(); at += frame) ledger.returnData(body.substr(at, frame));
    ledger.endReturn();
}

void giveBack(ReturnLedger &ledger, std::string_view body) { giveBack(ledger, "", "queue", body); }

}

// Two bodies made to share the standard library's string hash, published
// one after the other to the same place: before, the return of the second
// marked the first as returned, so the first one's source was settled as
// unrouted and the second one's as confirmed
TEST(ReturnLedger, BodiesMadeToCollideInThePublicHashKeepTheirOwnReturns)
{
    std::vector<std::string> bodies = Support::CollidingNames::make(2);
    ASSERT_EQ(std::hash<std::string>()(bodies[0]), std::hash<std::string>()(bodies[1]));
    ReturnLedger ledger;
    uint64_t routed = ledger.add(toQueue(bodies[0]));
    uint64_t unrouted = ledger.add(toQueue(bodies[1]));
    giveBack(ledger, bodies[1]);
    EXPECT_FALSE(ledger.settle(routed));
    EXPECT_TRUE(ledger.settle(unrouted));
    EXPECT_EQ(ledger.size(), 0u);
}

TEST(ReturnLedger, AReturnConcernsTheOldestUnsettledMatchOfItsPlace)
{
    struct Case
    {
        const char *name;
        const char *exchange;
        const char *routingKey;
        const char *body;
        // which of the three publications below counts as returned, -1 none
        int returned;
    };
    const Case cases[] = {
        {"same body twice: the older", "", "queue", "same", 0},
        {"another body", "", "queue", "other", 2},
        {"no match at its place: the oldest there", "", "queue", "never sent", 0},
        {"another routing key", "", "elsewhere", "same", -1},
        {"another exchange", "x", "queue", "same", -1},
        // the exchange's and the key's texts are not run together
        {"the same letters split elsewhere", "q", "ueue", "same", -1},
    };
    // a body digested as it is published, or kept by its owner and compared only once a message comes back
    for (const bool kept : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kept ? ", kept by an owner" : ""));
            ReturnLedger ledger;
            std::vector<uint64_t> ids;
            for (const char *body : {"same", "same", "other"})
                ids.push_back(kept ? ledger.add("", "queue", body, std::make_shared<int>(0))
                                   : ledger.add(toQueue(body)));
            giveBack(ledger, c.exchange, c.routingKey, c.body);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(ledger.settle(ids[size_t(i)]), i == c.returned) << i;
        }
}

// A body written where it lies is not digested as it is published: its
// owner is kept, and the bytes are read only while a message of its place
// and size comes back. Once settled, the owner goes.
TEST(ReturnLedger, BodyKeptByItsOwnerIsLetGoOnceSettled)
{
    ReturnLedger ledger;
    auto owner = std::make_shared<std::string>("body of eleven");
    const std::string_view body(*owner);
    const uint64_t kept = ledger.add("", "queue", body, owner);
    const uint64_t settledFirst = ledger.add("", "queue", body, owner);
    EXPECT_EQ(owner.use_count(), 3);
    EXPECT_FALSE(ledger.settle(settledFirst));
    EXPECT_EQ(owner.use_count(), 2);
    // another place, or another size: not a candidate
    giveBack(ledger, "", "elsewhere", *owner);
    const uint64_t shorter = ledger.add(toQueue("shorter"));
    giveBack(ledger, "shorter");
    EXPECT_TRUE(ledger.settle(shorter));
    // of its place and size but another publication's body: not returned, and still kept until settled
    const std::string another = "another body14";
    ASSERT_EQ(another.size(), body.size());
    const uint64_t other = ledger.add(toQueue(another));
    giveBack(ledger, another);
    EXPECT_EQ(owner.use_count(), 2);
    EXPECT_FALSE(ledger.settle(kept));
    EXPECT_EQ(owner.use_count(), 1);
    EXPECT_TRUE(ledger.settle(other));
    EXPECT_EQ(ledger.size(), 0u);
}

TEST(ReturnLedger, NumbersFollowOnAndASettledOneIsNotSettledAgain)
{
    ReturnLedger ledger;
    uint64_t first = ledger.add(toQueue("a"));
    uint64_t second = ledger.add(toQueue("b"));
    EXPECT_EQ(second, first + 1);
    giveBack(ledger, "b");
    EXPECT_TRUE(ledger.settle(second));
    EXPECT_FALSE(ledger.settle(second));
    // kept until the older one is settled
    EXPECT_EQ(ledger.size(), 2u);
    EXPECT_FALSE(ledger.settle(first));
    EXPECT_EQ(ledger.size(), 0u);
    EXPECT_EQ(ledger.add(toQueue("c")), second + 1);
    EXPECT_FALSE(ledger.settle(first));
}

namespace {

// a body of the size whose bytes follow from the seed, then one byte changed at each place given
std::string bodyOf(size_t size, const std::vector<size_t> &changed = {})
{
    std::string body(size, '\0');
    for (size_t at = 0; at < size; ++at) body[at] = char('a' + (at * 7 + at / 251) % 26);
    for (size_t at : changed) body[at] = '!';
    return body;
}

}

// Returned bodies of megabytes, several publications of the same place and
// size unsettled that differ in one byte only, early, late or at a frame's
// edge: each return is matched to the oldest publication of its very bytes,
// however the body was known (kept, digested, or one of each)
TEST(ReturnLedger, LargeBodiesAreMatchedByEveryByteFrameByFrame)
{
    constexpr size_t size = 1 << 20;
    constexpr size_t frame = 128 << 10;
    // a published body may be kept in pieces (a text with a result put in its midst): one border
    // within a frame, one at a frame's end
    constexpr size_t borders[] = {frame + 3, 2 * frame};
    const std::string variants[] = {bodyOf(size),
                                    bodyOf(size, {size - 1}),
                                    bodyOf(size, {0}),
                                    bodyOf(size, {frame}),
                                    bodyOf(size, {frame - 1}),
                                    bodyOf(size, {borders[0]}),
                                    bodyOf(size, {borders[0] - 1, borders[1]})};
    struct Case
    {
        const char *name;
        // the variants published in this order, and the one that comes back
        std::vector<int> published;
        int returned;
        // which publication counts as returned
        int expected;
    };
    const Case cases[] = {
        {"differ in the last byte: the newer", {0, 1}, 1, 1},
        {"differ in the last byte: the older", {1, 0}, 1, 0},
        {"differ in the first byte", {0, 2, 1}, 2, 1},
        {"differ at a frame's first byte", {0, 3}, 3, 1},
        {"differ at a frame's last byte", {3, 4, 0}, 4, 1},
        {"the same twice after another: the older of the two", {1, 0, 0}, 0, 1},
        {"none alike: the oldest of the place", {1, 2}, 0, 0},
        {"differ at a piece's first byte", {0, 5, 6}, 5, 1},
        {"differ at the bytes before two borders", {5, 6, 0}, 6, 1},
    };
    enum class Known { kept, digested, mixed, keptInPieces, digestedInPieces };
    for (Known known : {Known::kept, Known::digested, Known::mixed, Known::keptInPieces, Known::digestedInPieces})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", known as " + std::to_string(int(known)));
            ReturnLedger ledger;
            std::vector<uint64_t> ids;
            for (int variant : c.published) {
                const std::string &body = variants[variant];
                bool kept = known == Known::kept || (known == Known::mixed && ids.size() % 2 == 0);
                if (known == Known::keptInPieces || known == Known::digestedInPieces) {
                    const char *at = body.data();
                    const AMQP::BodyPieces pieces{{at, borders[0]},
                                                  {at + borders[0], borders[1] - borders[0]},
                                                  {at + borders[1], size - borders[1]}};
                    ids.push_back(ledger.add("", "queue", pieces,
                                             known == Known::keptInPieces ? std::make_shared<int>(0) : nullptr));
                    continue;
                }
                ids.push_back(kept ? ledger.add("", "queue", body, std::make_shared<int>(0))
                                   : ledger.add(toQueue(body)));
            }
            giveBack(ledger, "", "queue", variants[c.returned], frame);
            for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ledger.settle(ids[i]), int(i) == c.expected) << i;
        }
}

namespace {

// Pages of memory of which only a window can be read at a time: whoever
// reads outside it ends the test with a fault at that very read
class Window
{
public:
    explicit Window(const std::string &bytes) : _size(bytes.size())
    {
        void *pages = mmap(nullptr, _size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::runtime_error("mmap");
        _pages = static_cast<char *>(pages);
        std::memcpy(_pages, bytes.data(), _size);
        open(0, 0);
    }
    ~Window() { munmap(_pages, _size); }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // only these bytes, whole pages, can be read until the next call
    void open(size_t at, size_t size)
    {
        mprotect(_pages, _size, PROT_NONE);
        if (size > 0) mprotect(_pages + at, size, PROT_READ);
    }
    std::string_view bytes() const { return {_pages, _size}; }

private:
    char *_pages;
    size_t _size;
};

}

// Each step of a return reads no more than the frame it is given, of the
// returned body and of every kept body alike, and its end reads no body at
// all: a message of 100 MB coming back holds the loop per frame, never for
// a pass over it whole (before, each kept body of its place and size and
// the returned message assembled whole were digested in one step at its end)
TEST(ReturnLedger, NoStepReadsMoreThanTheFrameItIsGiven)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t frame = 2 * page;
    const size_t size = 8 * frame;
    // kept bodies that differ from the returned one late and early, the returned one's own, and the pieces as
    // they come
    std::vector<std::unique_ptr<Window>> kept;
    for (const std::vector<size_t> &changed : std::vector<std::vector<size_t>>{{size - 1}, {0}, {}, {}})
        kept.push_back(std::make_unique<Window>(bodyOf(size, changed)));
    Window &pieces = *kept.back();
    ReturnLedger ledger;
    std::vector<uint64_t> ids;
    for (size_t i = 0; i + 1 < kept.size(); ++i)
        ids.push_back(ledger.add("", "queue", kept[i]->bytes(), std::make_shared<int>(0)));
    // and one digested as it was published, so the returned body is digested as it comes
    ids.push_back(ledger.add(toQueue(bodyOf(size, {size / 2}))));

    ledger.beginReturn("", "queue");
    ledger.returnSize(size);
    for (size_t at = 0; at < size; at += frame) {
        for (auto &window : kept) window->open(at, frame);
        ledger.returnData(pieces.bytes().substr(at, frame));
    }
    for (auto &window : kept) window->open(0, 0);
    ledger.endReturn();
    for (auto &window : kept) window->open(0, size);
    const bool expected[] = {false, false, true, false};
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ledger.settle(ids[i]), expected[i]) << i;
}

// A return cut short (its channel ended, or another began without its end)
// matches nothing, not even the oldest of its place; a candidate settled
// while a return is under way is let go and no longer read
TEST(ReturnLedger, AReturnCutShortMatchesNothingAndASettledCandidateIsNoLongerRead)
{
    const std::string body = bodyOf(4096);
    ReturnLedger ledger;
    auto owner = std::make_shared<std::string>(body);
    const uint64_t settledMidway = ledger.add("", "queue", *owner, owner);
    const uint64_t alike = ledger.add("", "queue", body, std::make_shared<int>(0));
    std::weak_ptr<std::string> gone = owner;
    owner.reset();

    // cut short by its end coming early, then by another return beginning
    ledger.beginReturn("", "queue");
    ledger.returnSize(body.size());
    ledger.returnData(std::string_view(body).substr(0, 100));
    ledger.endReturn();
    ledger.beginReturn("", "queue");
    ledger.returnSize(body.size());
    ledger.returnData(std::string_view(body).substr(0, 100));
    ledger.beginReturn("", "queue");
    ledger.returnSize(body.size());
    ledger.returnData(std::string_view(body).substr(0, 100));
    // the older candidate answered for meanwhile (never so with RabbitMQ): freed, and not read again
    EXPECT_FALSE(ledger.settle(settledMidway));
    EXPECT_TRUE(gone.expired());
    ledger.returnData(std::string_view(body).substr(100));
    ledger.endReturn();
    EXPECT_TRUE(ledger.settle(alike));
    EXPECT_EQ(ledger.size(), 0u);
}
