/*
 * Tests the resolver's mail record lookups (DKIM, DMARC, SPF and CAA) against records the rig
 * serves from _zone. Each test fills the zone and starts several asynchronous lookups that all
 * report to one MailCollector. It then runs the loop with wait() until the collector has its
 * expected count of reports. Reports are compared sorted, since parallel lookups end in no fixed
 * order. MailCollector adds the report and error forms keyed by a domain and selector to the rig's
 * Collector, each written as one text line; one test instead builds record collections
 * synchronously through a Dns::Context.
 */
#include <stdexcept>

#include "../lookup_rig.h"
#include "resolver/records/caa_record.h"
#include "resolver/records/dkim_record.h"
#include "resolver/records/dmarc_record.h"
#include "resolver/spf/spf_record.h"

using namespace Testing::Names;

namespace {

// Builds CAA record data as a flags byte, a tag length byte, the tag, then the value; for example
// caa(0, "iodef", "x") gives the bytes 0, 5, "iodef", "x".
std::string caa(uint8_t flags, const std::string &tag, const std::string &value)
{
    return std::string(1, char(flags)) + std::string(1, char(tag.size())) + tag + value;
}

/** the collector with the reports of the mail record families, errors of the (domain, selector) key included */
struct MailCollector : Collector
{
    // The DKIM report is keyed by the domain and selector as given, not by the queried name, and
    // each record shows its v, k and p fields, empty when absent.
    void onResolved(const char *domain, const char *selector, Dns::DkimRecords &&records) override
    {
        std::string line = std::string("DKIM ") + domain + " " + selector;
        for (const auto &record : records) line += " [" + record.v + "|" + record.k + "|" + record.p + "]";
        note(line);
    }
    void onResolved(const char *name, Dns::DmarcRecords &&records) override
    {
        std::string line = std::string("DMARC ") + name;
        // Writes the numeric p() and pct() of each DMARC record, so a policy word shows as its
        // number.
        for (const auto &record : records)
            line += " p=" + std::to_string(record.p()) + " pct=" + std::to_string(record.pct());
        note(line);
    }
    void onResolved(const char *name, Dns::SpfRecords &&records) override
    {
        std::string line = std::string("SPF ") + name;
        // An SPF record's text is terms() with length(); it is not read as a terminated string.
        for (const auto &record : records) line += " [" + std::string(record.terms(), record.length()) + "]";
        note(line);
    }
    void onResolved(const char *name, Dns::CaaRecords &&records) override
    {
        std::string line = std::string("CAA ") + name;
        // Each CAA record shows its flags as a number, its tag, and its value bytes taken by
        // size() in brackets.
        for (const auto &record : records)
            line += " " + std::to_string(record.flags()) + " " + record.tag() + " [" +
                    std::string(record.value(), record.size()) + "]";
        note(line);
    }

    using Collector::onError;
    // The using-declaration above keeps the rig's onError overloads callable; without it these
    // three DKIM-keyed overloads would hide them.
    void onError(const char *domain, const char *selector, const Dns::Exception &exception) override
    {
        note(std::string("error ") + domain + " " + selector + " " + std::to_string(exception.type()) + " " +
             exception.what());
    }
    void onError(const char *domain, const char *selector, const Dns::RcodeException &exception) override
    {
        note(std::string("rcode ") + domain + " " + selector + " " + std::to_string(exception.rcode()));
    }
    void onError(const char *domain, const char *selector, const Dns::TimeoutException &exception) override
    {
        note(std::string("timeout ") + domain + " " + selector + " " + exception.what());
    }
};

class MailLookups : public Lookups
{
protected:
    // Shadows the rig's collector() so the DKIM, DMARC, SPF and CAA forms are the ones the
    // resolver calls; it stops the test loop once the given count of reports has arrived.
    MailCollector mailCollector(size_t expected)
    {
        MailCollector result;
        result.loop = _events->loop();
        result.expected = expected;
        return result;
    }
};

}

// One lookup per family over names that each carry good, foreign and malformed records, so the
// expected lines show which records each family keeps.
TEST_F(MailLookups, EachFamilyReportsItsRecordsUnderItsKey)
{
    const std::string key = "s1.mail._domainkey.x.test";
    // The four TXT texts at the DKIM key give [DKIM1||abc], [||] for "hello" and
    // [DKIM1|rsa|MIIBCgKC] from three joined strings; the SPF text is not reported at all.
    _zone.add(key, ns_t_txt, Server::txt(key, {"v=DKIM1; p=abc"}))
        .add(key, ns_t_txt, Server::txt(key, {"hello"}))
        .add(key, ns_t_txt, Server::txt(key, {"v=spf1 -all"}))
        .add(key, ns_t_txt, Server::txt(key, {"v=DKIM1; k=rsa; ", "p=MIIB", "CgKC"}))
        .add("_dmarc.x.test", ns_t_txt, Server::txt("_dmarc.x.test", {"v=DMARC1; p=reject; pct=150"}))
        .add("_dmarc.x.test", ns_t_txt, Server::txt("_dmarc.x.test", {"v=DMARC1; rua=mailto:x"}))
        .add("_dmarc.x.test", ns_t_txt, Server::txt("_dmarc.x.test", {"v=spf1 -all"}))
        .add("x.test", 257, Server::record("x.test", 257, 300, caa(128, "issue", "")))
        .add("x.test", 257, Server::record("x.test", 257, 300, caa(0, "iodef", "mailto:a@x.test")))
        .add("x.test", 257, Server::record("x.test", 257, 300, caa(0, "", "empty tag")))
        .add("x.test", 257, Server::record("x.test", 257, 300, caa(0, std::string(16, 't'), "long tag")))
        .add("x.test", 257, Server::record("x.test", 257, 300, std::string("\x00\x09issue", 7)));
    // Three reports are expected, one per family, since each lookup reports once with all its
    // records.
    MailCollector collector = mailCollector(3);
    _resolver->dkimrecords("x.test", "s1.mail", rd, &collector);
    _resolver->dmarcrecords("x.test", rd, &collector);
    _resolver->caarecords("x.test", rd, &collector);
    wait();
    // Only the "issue" and "iodef" CAA records appear: the empty tag, the sixteen-byte tag and the
    // raw record whose length byte exceeds its five tag bytes are all left out. DMARC shows one
    // record, p=reject as 3 and pct=150 as 100.
    EXPECT_EQ(sorted(collector.events),
              (std::vector<std::string>{"CAA x.test 128 issue [] 0 iodef [mailto:a@x.test]",
                                        "DKIM x.test s1.mail [DKIM1||abc] [||] [DKIM1|rsa|MIIBCgKC]",
                                        "DMARC x.test p=3 pct=100"}));
    // Each family sends exactly one question: TXT (16) at the DKIM key and at _dmarc, and type 257
    // at the domain itself.
    EXPECT_EQ(sorted(asked()),
              (std::vector<std::string>{"_dmarc.x.test 16", "s1.mail._domainkey.x.test 16", "x.test 257"}));
}

// Eight failing lookups, each reported through the error form of its own key: DKIM with domain and
// selector, DMARC and CAA with the name alone.
TEST_F(MailLookups, FailuresArriveThroughTheFormsOfTheirKey)
{
    // The DKIM2 text is the only record at its key, so that lookup reports "no records" (type 5)
    // instead of an empty list.
    _zone.add("s._domainkey.empty.test", ns_t_txt, Server::txt("s._domainkey.empty.test", {"v=DKIM2; p=x"}))
        .fail("s._domainkey.servfail.test", 2)
        .silence("s._domainkey.silent.test")
        .fail("_dmarc.servfail.test", 2)
        .silence("silent.test");
    // Unknown names give rcode 3, the fail() names rcode 2, and silenced names end in a timeout.
    MailCollector collector = mailCollector(8);
    _resolver->dkimrecords("missing.test", "s", rd, &collector);
    _resolver->dkimrecords("servfail.test", "s", rd, &collector);
    _resolver->dkimrecords("silent.test", "s", rd, &collector);
    _resolver->dkimrecords("empty.test", "s", rd, &collector);
    _resolver->dmarcrecords("missing.test", rd, &collector);
    _resolver->dmarcrecords("servfail.test", rd, &collector);
    _resolver->caarecords("silent.test", rd, &collector);
    _resolver->caarecords("missing.test", rd, &collector);
    wait();
    // let the loop run on: nothing more may come
    collector.expected = 100;
    wait(1.0);
    EXPECT_EQ(sorted(collector.events),
              (std::vector<std::string>{"error empty.test s 5 No records of this type", "rcode missing.test 3",
                                        "rcode missing.test 3", "rcode missing.test s 3", "rcode servfail.test 2",
                                        "rcode servfail.test s 2", "timeout silent.test DNS request timeout",
                                        "timeout silent.test s DNS request timeout"}));
}

// Names no DNS name can be, such as a 64-byte label or an empty label, are refused with type 7,
// but still through the loop and under the domain and selector as passed.
TEST_F(MailLookups, RefusedNamesAreReportedFromTheLoopUnderTheNamesGiven)
{
    const std::string longLabel(64, 'x');
    MailCollector collector = mailCollector(3);
    _resolver->dkimrecords("x.test", longLabel.c_str(), rd, &collector);
    _resolver->dkimrecords("empty..label.test", "s", rd, &collector);
    _resolver->dmarcrecords((longLabel + ".test").c_str(), rd, &collector);
    // The refusal must not reach the handler while the lookup call is still on the stack.
    EXPECT_TRUE(collector.events.empty()) << "reported before the call returned";
    wait();
    EXPECT_EQ(sorted(collector.events), sorted({"error " + longLabel + ".test 7 invalid domain name",
                                                "error empty..label.test s 7 invalid domain name",
                                                "error x.test " + longLabel + " 7 invalid domain name"}));
    // Refused names never reach the server.
    EXPECT_TRUE(_server->queries().empty());
}

TEST_F(MailLookups, NoReportBeforeTheCallReturnsAndAThrowingHandlerIsContained)
{
    const std::string key = "s._domainkey.x.test";
    _zone.add(key, ns_t_txt, Server::txt(key, {"p=abc"}));
    // A handler that records the DKIM report and then throws an exception that is not a DNS one.
    struct Thrower : MailCollector
    {
        void onResolved(const char *domain, const char *selector, Dns::DkimRecords &&records) override
        {
            MailCollector::onResolved(domain, selector, std::move(records));
            throw std::logic_error("not a DNS failure");
        }
    } thrower;
    thrower.loop = _events->loop();
    thrower.expected = 2;
    // The collector expects two lines: the report, then the error the resolver makes of the thrown
    // exception.
    _resolver->dkimrecords("x.test", "s", rd, &thrower);
    EXPECT_TRUE(thrower.events.empty());
    wait();
    // The exception from the handler comes back as one onError call with type 7 and "Unknown
    // Error"; nothing escapes wait().
    EXPECT_EQ(thrower.events, (std::vector<std::string>{"DKIM x.test s [||abc]", "error x.test s 7 Unknown Error"}));
}

// The record collections can also be built directly from a Context and a name, which blocks and
// returns records or throws the matching exception type.
TEST_F(MailLookups, CollectionsServeSynchronousQueries)
{
    const std::string key = "s._domainkey.x.test";
    _zone.add(key, ns_t_txt, Server::txt(key, {"v=DKIM1; p=abc"})).silence("s._domainkey.silent.test");
    Dns::Context context;
    Dns::DkimRecords records(context, key.c_str());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].p, "abc");
    // A silenced name throws TimeoutException, and an unknown name throws RcodeException.
    EXPECT_THROW(Dns::DkimRecords(context, "s._domainkey.silent.test"), Dns::TimeoutException);
    EXPECT_THROW(Dns::DmarcRecords(context, "_dmarc.missing.test"), Dns::RcodeException);
}

TEST_F(MailLookups, SpfRecordsAreTheTextsWithTheVersionTagAndFailuresComeAsForTheOthers)
{
    // Only TXT texts starting with the "v=spf1" tag as a whole word count; "v=spf10" and the DKIM
    // text are dropped.
    _zone.add("x.test", ns_t_txt, Server::txt("x.test", {"v=spf1"}))
        .add("x.test", ns_t_txt, Server::txt("x.test", {"v=spf1 ", "-all"}))
        .add("x.test", ns_t_txt, Server::txt("x.test", {"v=spf10 a"}))
        .add("x.test", ns_t_txt, Server::txt("x.test", {"v=DKIM1; p=abc"}))
        .add("x.test", ns_t_txt, Server::txt("x.test", {"v=spf1   ip4:192.0.2.1 ~all"}))
        .add("nospf.test", ns_t_txt, Server::txt("nospf.test", {"hello"}))
        .fail("servfail.test", 2)
        .silence("silent.test");
    const std::string longLabel(64, 'x');
    // Six lookups, six reports: one list and five errors of different kinds.
    MailCollector collector = mailCollector(6);
    _resolver->spfrecords("x.test", rd, &collector);
    _resolver->spfrecords("nospf.test", rd, &collector);
    _resolver->spfrecords("missing.test", rd, &collector);
    _resolver->spfrecords("servfail.test", rd, &collector);
    _resolver->spfrecords("silent.test", rd, &collector);
    _resolver->spfrecords((longLabel + ".test").c_str(), rd, &collector);
    EXPECT_TRUE(collector.events.empty()) << "reported before the call returned";
    wait();
    // let the loop run on: nothing more may come
    collector.expected = 100;
    wait(1.0);
    // A record keeps only what follows the tag and its spaces: "v=spf1" gives [], the split
    // "v=spf1 " "-all" gives [-all].
    EXPECT_EQ(sorted(collector.events),
              sorted({"SPF x.test [] [-all] [ip4:192.0.2.1 ~all]", "error nospf.test 5 No records of this type",
                      "rcode missing.test 3", "rcode servfail.test 2", "timeout silent.test DNS request timeout",
                      "error " + longLabel + ".test 7 invalid domain name"}));
    // the name queried is the name given, as a TXT question; a silent one may be asked again
    std::vector<std::string> names = sorted(asked());
    // std::unique drops only adjacent repeats, which is why the names are sorted first; a
    // timed-out question may be retried.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"missing.test 16", "nospf.test 16", "servfail.test 16", "silent.test 16",
                                               "x.test 16"}));
}
