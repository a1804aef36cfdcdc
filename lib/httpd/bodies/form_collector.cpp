/*
 * Parses a URL-encoded form body piece by piece. Complete "name=value" pairs are parsed as they
 * arrive, and an unfinished tail is held for the next piece, so a pair split across pieces is
 * parsed once, whole.
 */
#include "httpd/bodies/form_collector.h"

#include <memory>
#include <string_view>

namespace Zorvane::Httpd {

FormCollector::FormCollector(BodyRecipient *handler, const Header &header) : _handler(handler), _header(header) {}

void FormCollector::onData(Connection *connection, const char *data, size_t size)
{
    if (_overflow != 0) return;
    _received += size;
    if (_received > maximum) {
        ++_overflow;
        _held = std::string();
        _variables = Variables();
        _handler->refuseBody(connection, _header.version().major(), _header.version().minor(), 413, "");
        return;
    }
    std::string_view piece(data, size);
    if (!_held.empty()) {
        const auto ampersand = piece.find('&');
        if (ampersand == std::string_view::npos) {
            _held.append(piece);
            return;
        }
        _held.append(piece.substr(0, ampersand));
        _variables.parse(_held);
        _held.clear();
        // Example: "a=1&b" parses "a=1" and holds "b"; then "=2&c=3" completes "b=2" here, and
        // "c=3" stays held until onCompleted.
        piece.remove_prefix(ampersand + 1);
    }
    const auto last = piece.rfind('&');
    if (last == std::string_view::npos) {
        _held.assign(piece);
        return;
    }
    _variables.parse(piece.substr(0, last));
    _held.assign(piece.substr(last + 1));
}

Collector *FormCollector::onCompleted(Connection *connection)
{
    const std::unique_ptr<FormCollector> self(this);
    if (_overflow != 0) return nullptr;
    // The last pair has no "&" after it, so it is parsed only here.
    if (!_held.empty()) _variables.parse(_held);
    return _handler->onSubmit(connection, _header, _variables);
}

void FormCollector::onAborted(Connection *) { delete this; }

}
