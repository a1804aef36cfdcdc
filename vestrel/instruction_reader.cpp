#include "vestrel/instruction_reader.h"

#include <exception>
#include <string_view>

#include "browse/url/log_text.h"
#include "json/reader.h"
#include "json/value.h"
#include "vestrel/global_log.h"

std::shared_ptr<Instruction> InstructionReader::read(const AMQP::Message &message, uint64_t deliveryTag,
                                                     Instruction::Parent *parent) const
{
    // a body of size 0 is empty: its bytes are not read up to some NUL that
    // may not be there
    std::string_view body(message.body() ? message.body() : "", message.body() ? message.bodySize() : 0);
    // a text the reader refuses (not JSON, or beyond its bounds) is told
    // with its reason and offset, so that no one wonders why it was dropped
    Zorvane::JSON::Refusal refusal;
    try {
        Zorvane::JSON::Value value = Zorvane::JSON::Value::parse(body.data(), body.size(), refusal);
        if (!value.isNull()) return std::make_shared<Instruction>(parent, std::move(value), deliveryTag, _keys);
    } catch (const std::exception &) {
        // an unusable key or URL: the delivery is as invalid as one without JSON
    }
    // the reason gets a line of its own: the line with the body keeps the
    // shape that operators' log searches know
    if (refusal) global::log.proxy(global::warning) << refusal.text() << std::endl;
    // the body may name a URL with its login, hold line breaks or be megabytes long
    global::log.proxy(global::warning) << "Invalid JSON input " << Zorvane::Browse::LogText(body) << std::endl;
    parent->onDestructed(deliveryTag);
    return nullptr;
}
