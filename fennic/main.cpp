#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>

#include <malloc.h>

#include "browse/url/masked_urls.h"
#include "fennic/application.h"
#include "fennic/options.h"
#include "toolbox/date_time.h"
#include "toolbox/stdio2_file.h"

namespace {

// the exit status after a failure to construct the application
constexpr int failedStatus = 1;
// the exit status after an option failure (255)
constexpr int optionsStatus = -1;

// runs the application with standard error already in the application log
int start(const Options &options)
{
    if (options.contains("user")) {
        Zorvane::Toolbox::DateTime now(static_cast<double>(time(nullptr)));
        fprintf(stderr, "[%s] Warning: the option user has no effect\n", now.sql(false));
        fflush(stderr);
    }
    try {
        Application application(options);
        return application.run();
    } catch (const std::exception &error) {
        // an invalid endpoint or address is quoted: without its login
        fprintf(stderr, "%s\n", Zorvane::Browse::MaskedUrls(error.what()).str().c_str());
        fflush(stderr);
        return failedStatus;
    }
}

}

int main(int argc, const char *argv[])
{
    // The reading thread and the loop share one arena: what a large message's values took on the
    // thread is the loop's again once freed. Under an address-space limit a second arena would keep
    // it reserved, and the loop's next allocation would fail though nothing is held any more.
    mallopt(M_ARENA_MAX, 1);
    try {
        Options options(argc, argv);
        Zorvane::Toolbox::Stdio2File log(stderr, options.value("application-log").c_str());
        return start(options);
    } catch (const std::exception &error) {
        fprintf(stderr, "%s\n", error.what());
        Options::usage(argc > 0 ? argv[0] : "fennic");
        return optionsStatus;
    }
}
