#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "event/handlers.h"
#include "event/loop.h"
#include "event/timer_watcher.h"

/**
 *  A delivery of the main queue larger than the memory ceiling by itself,
 *  come while other instructions are held. Sent back, it would come again
 *  while new small ones keep something held, and never get in: it is kept
 *  instead, unread and unsettled, while the owner takes no more deliveries
 *  and the others drain; once nothing is held (ready()) it is read alone,
 *  at the next turn of the loop, not inside the release that freed the
 *  room. What it keeps is the body, which is what the reject would have
 *  freed.
 *
 *  Owned by the application; the loop outlives it. The handlers may not
 *  destroy it. Main loop only.
 */
class LoneInstruction : private Zorvane::Event::TimerHandler
{
public:
    /** reads the body as the delivery of this tag */
    using Read = std::function<void(uint64_t deliveryTag, std::string_view body)>;
    /** sends the delivery of this tag back to its queue */
    using Reject = std::function<void(uint64_t deliveryTag)>;

    LoneInstruction(Zorvane::Event::Loop *loop, Read read, Reject reject);
    LoneInstruction(const LoneInstruction &) = delete;
    LoneInstruction &operator=(const LoneInstruction &) = delete;
    virtual ~LoneInstruction() = default;

    /** keeps the delivery until its turn; throws std::bad_alloc when its body cannot be kept */
    void keep(uint64_t deliveryTag, std::string_view body);

    /** a delivery is kept */
    bool waiting() const { return _waiting; }

    /** nothing else is held: it is read at the next turn */
    void ready();

    /** a stop: the kept delivery goes back to its queue at once */
    void reject();

private:
    Zorvane::Event::Loop *_loop;
    Read _read;
    Reject _reject;
    Zorvane::Event::TimerWatcher _turn;
    uint64_t _deliveryTag = 0;
    std::string _body;
    bool _waiting = false;

    // its turn came
    void onExpired() override;
    // lets go of the delivery: its tag
    uint64_t release();
};
