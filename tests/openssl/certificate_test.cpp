/*
 * Checks certificate parsing, validity times, key usage, key matching and host and address checks
 * against certificates that one shared test CA issues on first use. `files()` builds that set once
 * per process, so every test reads the same files and keys. Each test loads the certificates it
 * needs from their path. `FakeTime` lays raw bytes out as an ASN.1 time, so the time parser can be
 * fed texts a CA would never issue.
 */
#include "openssl/certificate.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "openssl/asn1_layout.h"
#include "openssl/private_key.h"
#include "support/fixtures/test_ca.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::OpenSSL;
using Zorvane::Dns::Hostname;

namespace {

// The issue calls are read in the order their values suggest: common name, alternative names, key
// usage, start time and end time. An empty field leaves that part out.
struct Files
{
    Support::TestCa ca;
    Support::TestCa::Issued ordered =
        ca.issue("ordered", {"Multi Name", "DNS:a.example.com,DNS:b.example.com,email:x@example.com,DNS:c.example.com",
                             "", "", ""});
    Support::TestCa::Issued usage = ca.issue(
        "usage", {"shop.example.com", "", "digitalSignature,keyEncipherment", "700101000000Z", "491231235959Z"});
    Support::TestCa::Issued longTime = ca.issue("long", {"*.example.com", "", "", "", "20500101000000Z"});
    Support::TestCa::Issued common = ca.issue("common", {"*.com", "DNS:*.example.org", "", "", ""});
    // names that a CA may issue to the owner of evil.example.net
    Support::TestCa::Issued forgedCommon = ca.issue("forged-cn", {forged, "", "", "", ""});
    Support::TestCa::Issued forgedAlt =
        ca.issue("forged-san", {"Forged", "DNS:" + forged + ",DNS:shop.example.com", "", "", ""});
    Support::TestCa::Issued addressed =
        ca.issue("addressed", {"127.0.0.1", "DNS:localhost,IP:127.0.0.1,IP:::1", "", "", ""});
    Support::TestCa::Issued commonAddress = ca.issue("common-address", {"127.0.0.1", "", "", "", ""});
    Support::TestCa::Issued dnsOverCommon =
        ca.issue("dns-over-common", {"cn.example.com", "DNS:alt.example.com", "", "", ""});
    Support::TestCa::Issued addressAsDns = ca.issue("address-as-dns", {"Address", "DNS:127.0.0.1", "", "", ""});

    // The explicit length of 34 keeps the NUL: 16 bytes of "bank.example.com", the NUL, then 17
    // bytes of ".evil.example.net". A static member is ready before the non-static initializers
    // above use it, even though it is declared after them.
    static inline const std::string forged = std::string("bank.example.com\0.evil.example.net", 34);
};

Files &files()
{
    // A function-local static, so the CA and all issued files are made lazily on first call and
    // then shared.
    static Files files;
    return files;
}

std::string path(const Support::TestCa::Issued &issued) { return issued.certificate; }

/** an ASN1_TIME as OpenSSL lays it out, over a text of ours */
struct FakeTime
{
    // Must stay declared before `string`, whose initializer takes `text.data()` and the size. A
    // copied FakeTime would still point into the old text.
    std::string text;
    Asn1StringLayout string;
    FakeTime(int type, std::string value)
        : text(std::move(value)), string{int(text.size()), type, reinterpret_cast<unsigned char *>(text.data()), 0}
    {}
    ASN1_TIME *time() { return reinterpret_cast<ASN1_TIME *>(&string); }
};

}

TEST(Certificate, FileCertificateWithUtcTimesAndKeyUsage)
{
    Certificate certificate(path(files().usage).c_str());
    EXPECT_EQ(certificate.verification(), 0);
    // With OpenSSL's bit values, digitalSignature is 0x80 and keyEncipherment is 0x20, giving
    // 0xA0. `secure(0x04)` asks for certificate signing, which was not issued.
    EXPECT_EQ(certificate.keyUsage(), 0xA0u);
    EXPECT_TRUE(certificate.secure(0x80));
    EXPECT_FALSE(certificate.secure(0x04));
    // The start time "700101000000Z" is the Unix epoch, so it gives 0.
    EXPECT_EQ(certificate.notBefore().when(), 0);
    EXPECT_TRUE(certificate.notBefore().valid());
    const struct tm &end = certificate.notAfter().tm();
    EXPECT_EQ(end.tm_year, 2049 - 1900);
    EXPECT_EQ(end.tm_mon, 11);
    EXPECT_EQ(end.tm_mday, 31);
    EXPECT_EQ(end.tm_hour, 23);
    EXPECT_EQ(end.tm_sec, 59);
    // 2524607999 is 2049-12-31 23:59:59 UTC, one second before the GeneralizedTime end of the next
    // test.
    EXPECT_EQ(certificate.notAfter().when(), 2524607999);
    PrivateKey key(Support::readFile(files().usage.key).c_str(), Support::readFile(files().usage.key).size());
    PrivateKey other(Support::readFile(files().ordered.key).c_str(), Support::readFile(files().ordered.key).size());
    EXPECT_TRUE(certificate.matches(key));
    EXPECT_FALSE(certificate.matches(other));
}

TEST(Certificate, GeneralizedTimeIsUtcWhateverTheTimeZone)
{
    const char *saved = getenv("TZ");
    std::string before = saved ? saved : "";
    // A zone far from UTC makes any local-time conversion visible in `when()`.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    Certificate certificate(path(files().longTime).c_str());
    // The zone is restored right after loading, before any assertion can end the test, so later
    // tests see the old TZ.
    if (saved) setenv("TZ", before.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    EXPECT_EQ(certificate.notAfter().when(), 2524608000);
    EXPECT_EQ(certificate.keyUsage(), 1u);
    EXPECT_TRUE(certificate.secure(0));
    EXPECT_TRUE(certificate.secure(1));
    EXPECT_FALSE(certificate.secure(0x80));
}

TEST(Certificate, ValidityTimesAreReadByTypeAndNeverPastTheirText)
{
    struct Case
    {
        int type;
        const char *text;
        bool valid;
        long long when;
    };
    // Type 23 is UTCTime, 24 is GeneralizedTime and 4 is OCTET STRING. Two-digit years 70 and
    // above read as 19xx, lower ones as 20xx: "69" gives 3124224000, which is 2069-01-01.
    // Fractional seconds are dropped. A missing Z, short digits, a stray digit, non-digits, month
    // 13, a wrong type or an empty text all give invalid and 0.
    const Case cases[] = {
        {23, "491231235959Z", true, 2524607999},
        {23, "700101000000Z", true, 0},
        {23, "690101000000Z", true, 3124224000},
        {24, "20500101000000Z", true, 2524608000},
        {24, "20500101000000.5Z", true, 2524608000},
        {23, "4912312359", false, 0},
        {24, "205001010000Z", false, 0},
        {23, "49123123595", false, 0},
        {23, "4912312359xxZ", false, 0},
        {23, "491331235959Z", false, 0},
        {4, "491231235959Z", false, 0},
        {23, "", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FakeTime fake(c.type, c.text);
        Asn1Time time(fake.time());
        EXPECT_EQ(time.valid(), c.valid);
        EXPECT_EQ(time.when(), c.when);
    }
    // A null time is refused at construction rather than read as invalid.
    EXPECT_THROW(Asn1Time(nullptr), std::invalid_argument);
}

TEST(Certificate, AlternativeNamesComeInReverseOrder)
{
    // Four names were issued: a, b, email, c. The list comes back last-first.
    Certificate certificate(path(files().ordered).c_str());
    const auto &names = certificate.subjectAltnames();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_STREQ(names[0].value().text(), "c.example.com");
    EXPECT_EQ(names[1].type(), GeneralName::email);
    EXPECT_STREQ(names[2].value().text(), "b.example.com");
    EXPECT_STREQ(names[3].value().text(), "a.example.com");
    // The same address on a second call shows the list is built once and kept.
    EXPECT_EQ(&certificate.subjectAltnames(), &names);
}

TEST(Certificate, HostCheckUsesCommonNameAndDnsNamesOnly)
{
    struct Case
    {
        const Support::TestCa::Issued *issued;
        const char *host;
        bool valid;
    };
    // A wildcard covers exactly one whole label: "*.example.com" matches "mail.example.com" but
    // not "a.b.example.com".
    const Case cases[] = {
        {&files().ordered, "b.example.com", true},
        {&files().ordered, "x@example.com", false},
        {&files().ordered, "example.com", false},
        {&files().usage, "shop.example.com", true},
        {&files().longTime, "mail.example.com", true},
        {&files().longTime, "a.b.example.com", false},
        // the common name "*.com" covers a public suffix: refused, the DNS name still counts
        {&files().common, "example.com", false},
        {&files().common, "www.example.org", true},
        // a name with a NUL byte matches nothing, the other names still count
        {&files().forgedCommon, "bank.example.com", false},
        {&files().forgedCommon, "bank.example.com.evil.example.net", false},
        {&files().forgedCommon, "evil.example.net", false},
        {&files().forgedAlt, "bank.example.com", false},
        {&files().forgedAlt, "evil.example.net", false},
        {&files().forgedAlt, "shop.example.com", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        Certificate certificate(path(*c.issued).c_str());
        EXPECT_EQ(certificate.isValidFor(Hostname(c.host, false)), c.valid);
        // The host-only check and `secure` with no usage bits must agree case by case.
        EXPECT_EQ(certificate.secure(Hostname(c.host, false), 0), c.valid);
    }
    Certificate certificate(path(files().usage).c_str());
    // A null host name matches nothing.
    EXPECT_FALSE(certificate.isValidFor(Hostname(nullptr, false)));
}

TEST(Certificate, AddressIsCheckedAgainstAddressNamesAndTheCommonNameOnlyWithoutDnsNames)
{
    struct Case
    {
        const Support::TestCa::Issued *issued;
        const char *host;
        bool valid;
    };
    const Case cases[] = {
        {&files().addressed, "127.0.0.1", true},
        {&files().addressed, "::1", true},
        {&files().addressed, "127.0.0.2", false},
        {&files().addressed, "localhost", true},
        // an address is never matched by a common name or a DNS name that spells it
        {&files().commonAddress, "127.0.0.1", false},
        {&files().addressAsDns, "127.0.0.1", false},
        // with DNS names present, the common name no longer counts
        {&files().dnsOverCommon, "cn.example.com", false},
        {&files().dnsOverCommon, "alt.example.com", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        Certificate certificate(path(*c.issued).c_str());
        EXPECT_EQ(certificate.isValidFor(Hostname(c.host, false)), c.valid);
    }
    Certificate certificate(path(files().addressed).c_str());
    // An IPv4-mapped IPv6 address matches the IPv4 address name 127.0.0.1.
    EXPECT_TRUE(certificate.addressedTo(DNS::Ip("::ffff:127.0.0.1")));
    EXPECT_FALSE(certificate.addressedTo(DNS::Ip("::2")));
}

TEST(Certificate, NamesWithNulAreReadWhole)
{
    // the names hold the NUL as issued: the test is not fooled by a cut name
    Certificate common(path(files().forgedCommon).c_str());
    EXPECT_EQ(common.commonName(), files().forged);
    Certificate alt(path(files().forgedAlt).c_str());
    ASSERT_EQ(alt.subjectAltnames().size(), 2u);
    // `length()` is used because `text()` read as a C string would stop at the NUL and compare
    // only "bank.example.com".
    EXPECT_EQ(std::string(alt.subjectAltnames()[1].value().text(), alt.subjectAltnames()[1].value().length()),
              files().forged);
}

TEST(Certificate, FileErrors)
{
    EXPECT_EQ(Support::thrownText([] { Certificate("/nonexistent/cert.pem"); }), "failed to load certificate");
    try {
        // The key file holds no certificate. The failure surfaces from a null check rather than as
        // the load error above.
        Certificate certificate(files().usage.key.c_str());
        FAIL() << "no exception";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "nullptr is not allowed");
    }
}
