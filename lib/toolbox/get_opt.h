#pragma once
#include <map>
#include <string>

#include <getopt.h>

namespace Zorvane::Toolbox {

/**
 *  The option array for getopt_long_only: the value options (with a required
 *  argument) in name order, then the flags (without argument), then the
 *  all-zero terminator. Owns the array and the copies of the names.
 */
class GetOpt
{
private:
    struct option *_options;

public:
    GetOpt(const std::map<std::string, std::string> &values, const std::map<std::string, bool> &flags);
    GetOpt(const GetOpt &) = delete;
    GetOpt &operator=(const GetOpt &) = delete;
    virtual ~GetOpt();

    const struct option *options() const { return _options; }
};

}
