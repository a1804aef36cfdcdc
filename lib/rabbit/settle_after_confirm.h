#pragma once
#include <functional>

#include "amqp/channel/deferred_publish.h"

namespace Zorvane::Rabbit {

/**
 *  The one way a service settles a source message after publishing on its
 *  behalf with publisher confirms: `confirmed` runs when the broker has
 *  acknowledged the publication, which is where the source is acknowledged;
 *  `refused` runs when the broker negatively acknowledged it, when it was
 *  lost with its channel or refused at once, which is where the source is
 *  rejected for a requeue. Exactly one of the two runs, once, on the loop;
 *  either may destroy the publisher. Returns the publication, for an
 *  onError of its own.
 */
inline AMQP::DeferredPublish &settleAfterConfirm(AMQP::DeferredPublish &publication, std::function<void()> confirmed,
                                                 std::function<void()> refused)
{
    return publication.onAck(std::move(confirmed)).onLost(std::move(refused));
}

}
