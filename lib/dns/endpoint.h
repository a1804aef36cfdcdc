#pragma once
#include "dns/ip.h"
#include <sys/socket.h>

namespace DNS {

/** port 53 of the server as a socket address, whose length is returned */
socklen_t endpoint(const Ip &server, sockaddr_storage &address);

}
