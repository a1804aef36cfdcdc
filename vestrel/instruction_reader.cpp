#include "vestrel/instruction_reader.h"

#include <exception>
#include <new>
#include <string_view>

#include "browse/url/log_text.h"
#include "json/reader.h"
#include "json/value.h"
#include "vestrel/global_log.h"
#include "vestrel/request_body.h"

std::shared_ptr<Instruction> InstructionReader::read(const AMQP::Message &message, uint64_t deliveryTag,
                                                     Instruction::Parent *parent) const
{
    // a body of size 0 is empty: its bytes are not read up to some NUL that
    // may not be there
    return read(std::string_view(message.body() ? message.body() : "", message.body() ? message.bodySize() : 0),
                deliveryTag, parent);
}

std::shared_ptr<Instruction> InstructionReader::read(std::string_view body, uint64_t deliveryTag,
                                                     Instruction::Parent *parent) const
{
    // taken only when it fits under the ceiling, or when nothing is held
    if (_ceiling && !_ceiling->room(MemoryCeiling::cost(body.size()))) {
        _ceiling->block();
        parent->onRequeued(deliveryTag);
        return nullptr;
    }
    Zorvane::JSON::Refusal refusal;
    try {
        Zorvane::JSON::Value value = Zorvane::JSON::Value::parse(body.data(), body.size(), refusal);
        if (!value.isNull()) {
            // a body past the limit is never made: it claims nothing
            const RequestBody::Size size = RequestBody::measure(value);
            const size_t cost = MemoryCeiling::cost(body.size(), size.passes(_bodyLimit) ? 0 : size.bytes);
            if (_ceiling && !_ceiling->room(cost)) {
                _ceiling->block();
                parent->onRequeued(deliveryTag);
                return nullptr;
            }
            auto claim = _ceiling ? _ceiling->claim(cost) : nullptr;
            // the text is kept, its values are built again only while they are needed
            return std::make_shared<Instruction>(parent, std::move(value), std::string(body), deliveryTag, _keys,
                                                 std::move(claim), size);
        }
    } catch (const std::bad_alloc &) {
        refusal = {Zorvane::JSON::Reader::noMemory, 0};
    } catch (const std::exception &) {
        // an unusable key or URL: the delivery is as invalid as one without JSON
    }
    if (refusal.is(Zorvane::JSON::Reader::noMemory)) {
        if (_unread && !_unread(parent, deliveryTag, body)) return nullptr;
        try {
            global::log.proxy(global::warning) << "Unable to read an instruction of " << body.size()
                                               << " bytes: out of memory; its delivery is requeued" << std::endl;
        } catch (...) {}
        if (!_unread) parent->onRequeued(deliveryTag);
        return nullptr;
    }
    ++_invalid;
    // a text the reader refuses (not JSON, or beyond its bounds) is told
    // with its reason and offset, so that no one wonders why it was dropped;
    // the reason gets a line of its own: the line with the body keeps the
    // shape that operators' log searches know
    if (refusal) global::log.proxy(global::warning) << refusal.text() << std::endl;
    // the body may name a URL with its login, hold line breaks or be megabytes long
    global::log.proxy(global::warning) << "Invalid JSON input " << Zorvane::Browse::LogText(body) << std::endl;
    parent->onDestructed(deliveryTag);
    return nullptr;
}
