#pragma once
#include <csignal>
#include <cstdint>

#include <unistd.h>

#include "bench/support/loopback.h"
#include "event/loop.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "resolver/ranges/ip_address.h"

namespace Bench {

/** the HTTP server with the handler on one loop thread, in a child process of its own, once it listens; its pid */
inline pid_t serverProcess(Zorvane::Httpd::Handler *handler, uint16_t port)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        Zorvane::Event::ThreadLoop loop;
        Zorvane::Httpd::Server server(&loop, nullptr, handler, 0);
        server.idleTimeout(600.);
        if (!server.listen(Zorvane::Dns::IpAddress("127.0.0.1"), port, false)) _exit(1);
        ev_run(loop.loop(), 0);
        _exit(0);
    }
    awaitListener(port);
    return pid;
}

}
