#pragma once
#include <memory>

#include "httpd/files/content_descriptions.h"

namespace Zorvane::Httpd {

class Descriptor;
class WorkerBound;

/**
 *  Describes a content (its entity tag and its type) off the loop, on a
 *  detached worker thread named "httpd" counted in the server's bound; the
 *  thread never touches a connection. When it ends, so does the claim,
 *  which tells the requests that wait for it; the thread may end after the
 *  server and the connection that asked for it.
 */
class Describer
{
public:
    /**
     *  Starts the thread with the claim and the open file; false at the
     *  bound, or when no thread can be made: the claim then ends at once.
     */
    static bool start(const std::shared_ptr<WorkerBound> &bound, std::unique_ptr<ContentDescriptions::Claim> claim,
                      std::shared_ptr<Descriptor> file);
};

}
