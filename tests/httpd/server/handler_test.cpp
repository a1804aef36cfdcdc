/*
 * Checks the default behaviour of Handler. It checks which body collector onHeader picks from the
 * request header, that each accepted body is collected and answered 501 at completion when only a
 * default onSubmit would take it, that an empty form arrives as no variables, and what the default
 * fetch, submit, upgrade and connect methods answer. Each case parses raw head text into a Request
 * and uses a fresh ConnectionSlot. It clears the shared answers() record first, then compares what
 * was recorded.
 */
#include "httpd/server/handler.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../connection_stand_in.h"
#include "../recording_handler.h"
#include "httpd/bodies/data_collector.h"
#include "httpd/bodies/form_collector.h"

using namespace Zorvane::Httpd;
using namespace HttpdTest;

namespace {

enum class Kind { none, form, data };

// Classifies a collector by dynamic_cast, with null meaning the header was rejected; any other
// collector type fails the test, so it cannot pass silently as none.
Kind kindOf(Collector *collector)
{
    if (!collector) return Kind::none;
    if (dynamic_cast<FormCollector *>(collector)) return Kind::form;
    if (dynamic_cast<DataCollector *>(collector)) return Kind::data;
    ADD_FAILURE() << "unknown collector";
    return Kind::none;
}

}

TEST(HandlerDefaults, HeaderChoosesTheBodyCollector)
{
    struct Case
    {
        const char *lines;
        Kind kind;
    };
    // A Content-Length of 0 gets a form collector even with no Content-Type. 10485760 is still
    // collected and 10485761 is refused, for data and form alike. The form type matches regardless
    // of case and with parameters. A chunked body is collected as data unless it is declared a
    // form.
    const Case cases[] = {
        {"", Kind::data},
        {"Content-Length: 0\r\n", Kind::form},
        {"Content-Length: 5\r\n", Kind::data},
        {"Content-Length: 10485760\r\n", Kind::data},
        {"Content-Length: 10485761\r\n", Kind::none},
        {"Content-Length: 4294967296\r\n", Kind::none},
        {"Content-Type: APPLICATION/X-WWW-FORM-URLENCODED; charset=utf-8\r\n", Kind::form},
        {"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10485760\r\n", Kind::form},
        {"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10485761\r\n", Kind::none},
        {"Content-Type: text/plain\r\nContent-Length: 0\r\n", Kind::data},
        {"Content-Type: multipart/form-data\r\n", Kind::data},
        {"Content-Type: ///\r\n", Kind::data},
        {"Content-Type: \r\n", Kind::data},
        // a chunked body has no length to judge it by
        {"Transfer-Encoding: chunked\r\n", Kind::data},
        {"Transfer-Encoding: chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n", Kind::form},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        Request request(std::string("POST /p HTTP/1.1\r\n") + c.lines + "\r\n");
        RecordingHandler handler;
        ConnectionSlot connection;
        // answers() persists across iterations, so each case starts it empty to see only its own
        // answers.
        answers().clear();
        Collector *collector = handler.onHeader(&connection, request.header);
        EXPECT_EQ(kindOf(collector), c.kind);
        // Aborting instead of completing means no onSubmit runs; the check after it expects
        // neither onHeader nor onAborted to answer anything.
        if (collector) collector->onAborted(&connection);
        EXPECT_TRUE(answers().empty());
    }
}

// The default onHeader collects every body within the limit, whatever the
// handler overrides: a body that only the default onSubmit takes is answered
// 501 once it is complete. Answering at once is the handler's own choice.
TEST(HandlerDefaults, BodiesAreCollectedWhicheverSubmitTheHandlerHas)
{
    // takes data bodies, not forms
    struct DataOnly : Handler
    {
        Collector *onSubmit(Connection *, const Header &, const char *, size_t) override { return nullptr; }
    };
    // a handler among other bases, none of its own onSubmit
    struct Other
    {
        virtual ~Other() = default;
        virtual void something() {}
    };
    struct Second : Other, Handler
    {
        Collector *onFetch(Connection *, const Header &) override { return nullptr; }
    };
    Handler plain;
    DataOnly dataOnly;
    Second second;
    RecordingHandler recording;
    // The first two numbers of an Answer follow the request's HTTP version, as the 1.0 case
    // further down shows, and the third is the status.
    const std::vector<Answer> unimplemented{{1, 1, 501, ""}}, none;
    struct Case
    {
        const char *name;
        Handler *handler;
        const char *lines;
        Kind kind;
        const std::vector<Answer> &answers;
    };
    // DataOnly overrides only the data onSubmit, so its data body goes unanswered but its form
    // still gets 501. Second reaches Handler through a second base and overrides only onFetch, so
    // its chunked body is answered 501 as plain's is.
    const Case cases[] = {
        {"plain data", &plain, "Content-Length: 10485760\r\n", Kind::data, unimplemented},
        {"plain form", &plain, "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\n", Kind::form,
         unimplemented},
        {"data only, data", &dataOnly, "Content-Length: 10485760\r\n", Kind::data, none},
        {"data only, form", &dataOnly, "Content-Type: application/x-www-form-urlencoded\r\n", Kind::form,
         unimplemented},
        {"second base", &second, "Transfer-Encoding: chunked\r\n", Kind::data, unimplemented},
        {"both taken, data", &recording, "Content-Length: 10485760\r\n", Kind::data, none},
        {"both taken, form", &recording, "Content-Length: 0\r\n", Kind::form, none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Request request(std::string("POST /p HTTP/1.1\r\n") + c.lines + "\r\n");
        ConnectionSlot connection;
        answers().clear();
        Collector *collector = c.handler->onHeader(&connection, request.header);
        EXPECT_EQ(kindOf(collector), c.kind);
        // Nothing is answered at header time; any 501 comes only when the body completes.
        EXPECT_TRUE(answers().empty());
        // A refused header yields no collector and so has nothing to complete.
        if (collector == nullptr) continue;
        EXPECT_EQ(collector->onCompleted(&connection), nullptr);
        EXPECT_EQ(answers(), c.answers);
    }
}

TEST(HandlerDefaults, EmptyFormIsSubmittedAsNoVariables)
{
    Request request("POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    RecordingHandler handler;
    ConnectionSlot connection;
    Collector *collector = handler.onHeader(&connection, request.header);
    ASSERT_EQ(kindOf(collector), Kind::form);
    // the head copy in the collector outlives the request's text
    request.text.assign(request.text.size(), 'z');
    EXPECT_EQ(collector->onCompleted(&connection), nullptr);
    // The submit must still see target "/p" after the request text was overwritten, so the
    // collector holds no pointers into it.
    EXPECT_EQ(handler.submits, 1);
    EXPECT_EQ(handler.variables, (std::map<std::string, std::string>{}));
    EXPECT_EQ(handler.target, "/p");
}

TEST(HandlerDefaults, UnimplementedRequestsAreAnswered)
{
    Handler handler;
    ConnectionSlot connection;
    Variables variables;
    struct Case
    {
        const char *head;
        std::function<Collector *(const Header &)> call;
        Answer answer;
    };
    // onFetch answers 501 with the request's own version, 1.0 or 1.1. Both onSubmit overloads
    // answer 501, and onUpgrade answers 404. onConnect's result is cast only so the same table can
    // check it for null.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", [&](const Header &h) { return handler.onFetch(&connection, h); }, {1, 1, 501, ""}},
        {"GET / HTTP/1.0\r\n\r\n", [&](const Header &h) { return handler.onFetch(&connection, h); }, {1, 0, 501, ""}},
        {"POST / HTTP/1.1\r\n\r\n",
         [&](const Header &h) { return handler.onSubmit(&connection, h, variables); },
         {1, 1, 501, ""}},
        {"POST / HTTP/1.1\r\n\r\n",
         [&](const Header &h) { return handler.onSubmit(&connection, h, "x", 1); },
         {1, 1, 501, ""}},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n",
         [&](const Header &h) {
             handler.onUpgrade(&connection, h);
             return nullptr;
         },
         {1, 1, 404, ""}},
        {"GET /ws HTTP/1.1\r\n\r\n",
         [&](const Header &h) { return reinterpret_cast<Collector *>(handler.onConnect(&connection, h)); },
         {0, 0, 0, "nothing"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        Request request(c.head);
        answers().clear();
        EXPECT_EQ(c.call(request.header), nullptr);
        // A status of 0 marks a case that must record no answer at all.
        if (c.answer.code == 0) {
            EXPECT_TRUE(answers().empty());
        } else {
            EXPECT_EQ(answers(), std::vector<Answer>{c.answer});
        }
    }
}
