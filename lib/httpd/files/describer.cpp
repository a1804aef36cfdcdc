#include "httpd/files/describer.h"

#include <system_error>
#include <thread>

#include "httpd/files/file.h"
#include "httpd/server/worker_bound.h"
#include "toolbox/thread_properties.h"

namespace Zorvane::Httpd {

bool Describer::start(const std::shared_ptr<WorkerBound> &bound, std::unique_ptr<ContentDescriptions::Claim> claim,
                      std::shared_ptr<Descriptor> file)
{
    if (!bound->starting()) return false;
    std::thread worker;
    try {
        worker = std::thread([bound, claim = std::move(claim), file = std::move(file)]() mutable {
            // nothing may escape a detached thread: a description not made is made by the next to ask
            try {
                File::describe(*claim, file->fd());
            } catch (...) {}
            // the thread is free again before the waiters hear of the end
            bound->ended();
            claim.reset();
        });
    } catch (const std::system_error &) {
        bound->ended();
        return false;
    }
    Toolbox::ThreadProperties(worker).setName("httpd");
    worker.detach();
    return true;
}

}
