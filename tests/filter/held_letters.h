#pragma once

// shared by the tests of the filters and of the mail and MIME readers that convert text
namespace HeldLetters {

/**
 *  Names in charsets whose converters hold a base letter back until they
 *  see whether a combining mark follows (windows-1255, windows-1258, TCVN),
 *  beside the same names in charsets that hold nothing, each as a B word, a
 *  Q word and RFC 2231 percent data. The UTF-8 is what Python's email
 *  package reads (brought to composed form: glibc joins a letter and its
 *  mark, Python leaves them apart); TCVN, which Python lacks, reads as the
 *  text it was written from.
 */
struct Text
{
    const char *charset;
    const char *b;
    const char *q;
    const char *percent;
    const char *utf8;
};

inline const Text texts[] = {
    {"windows-1255", "=?windows-1255?B?+ezl7SDr5O8=?=", "=?windows-1255?Q?=F9=EC=E5=ED_=EB=E4=EF?=",
     "%F9%EC%E5%ED%20%EB%E4%EF", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\x9b\xd7\x94\xd7\x9f"},
    {"windows-1255", "=?windows-1255?B?4+XjIOzl6Q==?=", "=?windows-1255?Q?=E3=E5=E3_=EC=E5=E9?=",
     "%E3%E5%E3%20%EC%E5%E9", "\xd7\x93\xd7\x95\xd7\x93 \xd7\x9c\xd7\x95\xd7\x99"},
    {"windows-1258", "=?windows-1258?B?Vmnq8nQgTmFt?=", "=?windows-1258?Q?Vi=EA=F2t_Nam?=", "Vi%EA%F2t%20Nam",
     "Vi\xe1\xbb\x87t Nam"},
    {"windows-1258", "=?windows-1258?B?Tmd1eerebiBW424gQQ==?=", "=?windows-1258?Q?Nguy=EA=DEn_V=E3n_A?=",
     "Nguy%EA%DEn%20V%E3n%20A", "Nguy\xe1\xbb\x85n V\xc4\x83n A"},
    {"windows-1258", "=?windows-1258?B?VHLizG4gVGhp8iBIdery?=", "=?windows-1258?Q?Tr=E2=CCn_Thi=F2_Hu=EA=F2?=",
     "Tr%E2%CCn%20Thi%F2%20Hu%EA%F2", "Tr\xe1\xba\xa7n Th\xe1\xbb\x8b Hu\xe1\xbb\x87"},
    {"TCVN", "=?TCVN?B?VGnVbmcgVmnWdA==?=", "=?TCVN?Q?Ti=D5ng_Vi=D6t?=", "Ti%D5ng%20Vi%D6t",
     "Ti\xe1\xba\xbfng Vi\xe1\xbb\x87t"},
    {"ISO-2022-JP", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "=?ISO-2022-JP?Q?=1B=24BF=7CK=5C8l=1B=28B?=",
     "%1B%24BF%7CK%5C8l%1B%28B", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
    {"ISO-8859-8", "=?ISO-8859-8?B?+ezl7SDr5O8=?=", "=?ISO-8859-8?Q?=F9=EC=E5=ED_=EB=E4=EF?=",
     "%F9%EC%E5%ED%20%EB%E4%EF", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\x9b\xd7\x94\xd7\x9f"},
    {"utf-8", "=?utf-8?B?Vmnhu4d0IE5hbQ==?=", "=?utf-8?Q?Vi=E1=BB=87t_Nam?=", "Vi%E1%BB%87t%20Nam",
     "Vi\xe1\xbb\x87t Nam"},
};

}
