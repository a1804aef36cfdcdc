/*
 * Starts the service from its options and returns its exit status. A log stream to standard error
 * is set up first and is dropped when a directory logger takes over. The instance place is taken
 * next, then the application runs on the main loop. An exception anywhere in these steps is
 * caught, written by report, and turned into -1.
 */
#include "vestrel/run.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <ev.h>

#include "browse/url/masked_urls.h"
#include "logging/stream.h"
#include "toolbox/date_time.h"
#include "vestrel/application.h"
#include "vestrel/directory_logger.h"
#include "vestrel/global_log.h"
#include "vestrel/instances.h"
#include "vestrel/options.h"

namespace {

// the start-up failure line on standard error
void report(const char *text)
{
    std::cerr << "[" << Zorvane::Toolbox::DateTime(ev_time()).sql(false) << "] "
              << Zorvane::Browse::MaskedUrls(text).str() << std::endl;
}

}

int run(const Options &options)
{
    // declared in the order of construction, so that they go in reverse
    std::unique_ptr<Zorvane::Logging::Stream> stream;
    std::unique_ptr<DirectoryLogger> directory;
    std::unique_ptr<Instances> instances;
    std::unique_ptr<Application> application;
    try {
        stream = std::make_unique<Zorvane::Logging::Stream>(global::log, std::cerr);
        std::string path = options.get("log-path"), name = options.get("log-name");
        if (!path.empty() && !name.empty()) {
            directory = std::make_unique<DirectoryLogger>(path, name);
            // The directory logger replaces standard error, so the stream is dropped. A null
            // stream later means the application is not told to log to standard error.
            stream.reset();
        }
        instances = std::make_unique<Instances>(options.get("lock").c_str(),
                                                Instances::limit(options.get("max-instances").c_str()));
        application = std::make_unique<Application>(Zorvane::Event::MainLoop::instance(), options);
        if (stream) application->logsToStandardError();
        int result = application->run();
        // a failed publisher stops the service in order, but it is still a failure
        if (application->failed()) result = Zorvane::Rabbit::Application::failed;
        // The application goes first, so the instance place is held until it is gone.
        application.reset();
        instances.reset();
        return result;
    } catch (const std::exception &error) {
        report(error.what());
        return -1;
    }
}
