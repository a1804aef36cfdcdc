/*
 * Starts an empty JSON object for one connection; destruction writes its serialised text, then
 * closes the connection.
 */
#include "vestrel/json_writer.h"

#include <string>

#include "httpd/server/connection.h"

JsonWriter::JsonWriter(Zorvane::Httpd::Connection *connection)
    : _connection(connection), _answer(Zorvane::JSON::Type::Object)
{}

JsonWriter::~JsonWriter()
{
    std::string text = _answer.json();
    _connection->write(text.data(), text.size());
    _connection->close();
}
