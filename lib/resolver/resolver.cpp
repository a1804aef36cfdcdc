/*
 * Sets up the DNS engine on the loop's libev loop, then the context driven by it; the engine base
 * is declared first, so it is built first.
 */
#include "resolver/resolver.h"

namespace Zorvane::Dns {

Resolver::Resolver(Event::Loop *loop, bool defaults)
    : DNS::LibEv(loop->loop(), true), DNS::Context(static_cast<DNS::LibEv *>(this), defaults), _loop(loop)
{}

}
