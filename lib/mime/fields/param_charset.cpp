#include "mime/fields/param_charset.h"

#include <stdexcept>

namespace Zorvane::Mime {

ParamCharset::ParamCharset(const std::string &value)
{
    size_t charset = value.find('\'');
    if (charset == std::string::npos) throw std::runtime_error("no charset found");
    size_t language = value.find('\'', charset + 1);
    if (language == std::string::npos) throw std::runtime_error("no language found");
    _name = value.substr(0, charset);
    _data = language + 1;
}

}
