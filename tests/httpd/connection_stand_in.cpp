#include "connection_stand_in.h"
#include "httpd/connection.h"
#include "httpd/features.h"

namespace HttpdTest {

std::vector<Answer> &answers()
{
    static std::vector<Answer> recorded;
    return recorded;
}

}

namespace Zorvane::Httpd {

size_t Connection::close(const Features &features, int code, const char *message)
{
    return close(features.major(), features.minor(), code, message);
}

size_t Connection::close(uint8_t major, uint8_t minor, int code, const char *message)
{
    HttpdTest::answers().push_back({major, minor, code, message});
    return 0;
}

}
