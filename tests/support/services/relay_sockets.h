#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Support::RelaySockets {

// What the test relays share: blocking sockets on 127.0.0.1, and threads
// that look every tenth of a second whether their relay closes.

/** a listener on 127.0.0.1 at a port the kernel chose (port); receiveBuffer, when not 0, for the accepted socket */
int listen(uint16_t &port, int receiveBuffer = 0);

/**
 *  waits for the client, accepts it and connects to the server on
 *  127.0.0.1; false when the relay closed or either failed (a server socket
 *  that failed is closed, the client's is left to the relay)
 */
bool join(int listener, uint16_t serverPort, const std::atomic<bool> &closing, std::atomic<int> &client,
          std::atomic<int> &server);

/** the socket has something to read (or ended) within a look */
bool readable(int fd);

/** the whole piece to the socket; false once it failed */
bool sendAll(int fd, const char *data, size_t size);

}
