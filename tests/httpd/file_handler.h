#pragma once
#include <string>

#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"

namespace HttpdTest {

/** serves every GET from the root, as the tests and benchmarks of files do */
struct FileHandler : Zorvane::Httpd::Handler
{
    std::string root;

    Zorvane::Httpd::Collector *onFetch(Zorvane::Httpd::Connection *connection,
                                       const Zorvane::Httpd::Header &header) override
    {
        connection->filethread(Zorvane::Httpd::Features(header), root, std::string(header.resource().str()));
        return nullptr;
    }
};

}
