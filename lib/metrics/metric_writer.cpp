/*
 * Streams Prometheus text lines over one HTTP connection: answer() sends the status and head, then
 * hands out a shared writer whose help, gauge and counter calls buffer lines piece by piece; its
 * destructor flushes and closes the connection, and that close is what ends the body.
 */
#include "metrics/metric_writer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"

namespace {

constexpr const char *headLines[] = {"cache-control: no-cache", "content-type: text/plain"};
constexpr int statusOk = 200;

}

std::shared_ptr<MetricWriter> MetricWriter::answer(Zorvane::Httpd::Connection *connection,
                                                   const Zorvane::Httpd::Header &header, const char *prefix)
{
    connection->result(Zorvane::Httpd::Features(header), statusOk);
    for (const char *line : headLines) connection->header(line, std::strlen(line));
    // The empty line ends the head, and the flush sends it before any body line is buffered.
    connection->buffer("\r\n", 2);
    connection->flush();
    return std::make_shared<MetricWriter>(connection, prefix);
}

MetricWriter::MetricWriter(Zorvane::Httpd::Connection *connection, const char *prefix)
    : _connection(connection), _prefix(prefix)
{}

MetricWriter::~MetricWriter()
{
    // Flushed before the close so the last buffered lines go out; the close then marks the end of
    // the answer.
    _connection->flush();
    _connection->close();
}

void MetricWriter::piece(const char *text) { _connection->buffer(text, std::strlen(text)); }

void MetricWriter::typed(const char *name, const char *kind, uint64_t value)
{
    // With prefix p_, counter("hits", 3) writes "# TYPE p_hits counter" and then "p_hits 3".
    piece("# TYPE ");
    piece(_prefix);
    piece(name);
    piece(" ");
    piece(kind);
    piece("\n");
    // A uint64_t has at most twenty digits, which fit in 24 bytes with the terminating NUL.
    char digits[24];
    std::snprintf(digits, sizeof(digits), "%" PRIu64, value);
    piece(_prefix);
    piece(name);
    piece(" ");
    piece(digits);
    piece("\n");
}

void MetricWriter::help(const char *name, const char *text)
{
    piece("# HELP ");
    piece(_prefix);
    piece(name);
    piece(" ");
    piece(text);
    piece("\n");
}

void MetricWriter::gauge(const char *name, uint64_t value) { typed(name, "gauge", value); }

void MetricWriter::counter(const char *name, uint64_t value) { typed(name, "counter", value); }
