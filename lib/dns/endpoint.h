#pragma once
#include <sys/socket.h>

#include "dns/ip.h"

namespace DNS {

/** port 53 of the server as a socket address, whose length is returned */
socklen_t endpoint(const Ip &server, sockaddr_storage &address);

}
