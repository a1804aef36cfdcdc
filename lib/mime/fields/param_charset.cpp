#include "mime/fields/param_charset.h"

#include <stdexcept>

namespace Zorvane::Mime {

ParamCharset::ParamCharset(const std::string &value)
{
    if (const char *refused = fault(value)) throw std::runtime_error(refused);
    const size_t charset = value.find('\'');
    _name = value.substr(0, charset);
    _data = value.find('\'', charset + 1) + 1;
}

const char *ParamCharset::fault(const std::string &value)
{
    const size_t charset = value.find('\'');
    if (charset == std::string::npos) return "no charset found";
    if (value.find('\'', charset + 1) == std::string::npos) return "no language found";
    return nullptr;
}

}
