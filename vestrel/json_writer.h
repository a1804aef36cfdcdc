#pragma once
#include "json/value.h"

namespace Zorvane::Httpd {
class Connection;
}

/**
 *  Collects the JSON answer of one HTTP connection as an object to which
 *  its users add members. Shared by whoever fills it: the last holder's
 *  release writes the JSON text (spaced, as libfastjson serialises it) and
 *  closes the connection, which ends the answer. The connection is not
 *  owned and stays valid until this writer closes it. Main loop only.
 */
class JsonWriter
{
private:
    Zorvane::Httpd::Connection *_connection;
    Zorvane::JSON::Value _answer;

public:
    explicit JsonWriter(Zorvane::Httpd::Connection *connection);
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;

    /** writes the answer and closes the connection */
    virtual ~JsonWriter();

    /** the object that is written; empty at first */
    Zorvane::JSON::Value &answer() { return _answer; }
};
