#pragma once
#include <memory>
#include <string>

namespace Zorvane::Browse {

/** the body of a POST download and its content type; copies share the body */
class PostData
{
private:
    std::string _type;
    std::shared_ptr<const std::string> _body;

public:
    PostData(std::string type, std::string body)
        : _type(std::move(type)), _body(std::make_shared<const std::string>(std::move(body)))
    {}
    virtual ~PostData() = default;

    const std::string &type() const { return _type; }
    const std::string &body() const { return *_body; }
};

}
