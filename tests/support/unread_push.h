#pragma once
#include "support/raw_client.h"
#include "support/socket_rig.h"
#include <chrono>
#include <string>

namespace Support {

/**
 *  A client that writes and never reads: sends as much of the data as the
 *  server takes, running the server's loop in between, until all of it is
 *  sent or the server took nothing for the quiet seconds (it stopped
 *  reading). The bytes sent.
 */
inline size_t pushUnread(LoopRig &rig, RawClient &client, const std::string &data, double quiet = 1.)
{
    size_t sent = 0;
    auto still = std::chrono::steady_clock::now();
    while (sent < data.size()) {
        const size_t taken = client.offer(data.data() + sent, data.size() - sent);
        const auto now = std::chrono::steady_clock::now();
        if (taken > 0) still = now;
        else if (now - still > std::chrono::duration<double>(quiet)) break;
        sent += taken;
        // one turn of the loop: the tick ends it within 10 ms when nothing happens
        rig.runUntil([turns = 0]() mutable { return turns++ > 0; });
    }
    return sent;
}

}
