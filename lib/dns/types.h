#pragma once
#include <cstdint>

namespace DNS {

/** header bits of a query (DNS::Bits) */
constexpr int BIT_AD = 1;
constexpr int BIT_CD = 2;
constexpr int BIT_DO = 4;
constexpr int BIT_RD = 8;

/** the UDP payload size announced in every OPT record, and the UDP receive buffer */
constexpr int EDNSPacketSize = 1200;

/** the record types, with their numbers from the IANA registry */
// clang-format off
#define ZORVANE_DNS_TYPES(X) \
    X(A, 1) X(NS, 2) X(MD, 3) X(MF, 4) X(CNAME, 5) X(SOA, 6) X(MB, 7) X(MG, 8) X(MR, 9) X(NULL, 10) \
    X(WKS, 11) X(PTR, 12) X(HINFO, 13) X(MINFO, 14) X(MX, 15) X(TXT, 16) X(RP, 17) X(AFSDB, 18) \
    X(X25, 19) X(ISDN, 20) X(RT, 21) X(NSAP, 22) X(NSAP_PTR, 23) X(SIG, 24) X(KEY, 25) X(PX, 26) \
    X(GPOS, 27) X(AAAA, 28) X(LOC, 29) X(NXT, 30) X(EID, 31) X(NIMLOC, 32) X(SRV, 33) X(ATMA, 34) \
    X(NAPTR, 35) X(KX, 36) X(CERT, 37) X(A6, 38) X(DNAME, 39) X(SINK, 40) X(OPT, 41) X(APL, 42) \
    X(DS, 43) X(SSHFP, 44) X(IPSECKEY, 45) X(RRSIG, 46) X(NSEC, 47) X(DNSKEY, 48) X(DHCID, 49) \
    X(NSEC3, 50) X(NSEC3PARAM, 51) X(TLSA, 52) X(SMIMEA, 53) X(HIP, 55) X(NINFO, 56) X(RKEY, 57) \
    X(TALINK, 58) X(CDS, 59) X(CDNSKEY, 60) X(OPENPGPKEY, 61) X(CSYNC, 62) X(SPF, 99) X(UINFO, 100) \
    X(UID, 101) X(GID, 102) X(UNSPEC, 103) X(NID, 104) X(L32, 105) X(L64, 106) X(LP, 107) \
    X(EUI48, 108) X(EUI64, 109) X(TKEY, 249) X(TSIG, 250) X(IXFR, 251) X(AXFR, 252) X(MAILB, 253) \
    X(MAILA, 254) X(ANY, 255) X(URI, 256) X(CAA, 257) X(AVC, 258) X(TA, 32768) X(DLV, 32769)
// clang-format on

#define ZORVANE_DNS_TYPE_CONSTANT(name, number) constexpr uint16_t TYPE_##name = number;
ZORVANE_DNS_TYPES(ZORVANE_DNS_TYPE_CONSTANT)
#undef ZORVANE_DNS_TYPE_CONSTANT

/** the response codes the engine itself hands out */
constexpr int RCODE_SERVFAIL = 2;
constexpr int RCODE_NXDOMAIN = 3;

}
