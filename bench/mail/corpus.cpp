/*
 * Builds a repeatable corpus of synthetic mail header blocks and counts the fields in a block. A
 * Maker seeded with a fixed value draws every name, domain and number from its own mt19937, so one
 * build gives the same blocks on every run. Each block holds five Received hops, signature and
 * authentication fields, address lists whose mailboxes take plain, quoted or encoded-word display
 * names, and list and vendor fields, then a blank line and a body. count_fields counts the field
 * starts up to that blank line.
 */
#include "corpus.h"

#include <random>

namespace {

// Several names hold UTF-8 bytes; local() drops every byte of 0x80 or above, so "J\xc3\xb6rg"
// gives the local part "jrg".
const char *const firstNames[] = {"Mary", "John", "J\xc3\xb6rg", "Ana", "Wei", "Fran\xc3\xa7oise", "Olle", "Keld"};
const char *const lastNames[] = {"Smith",
                                 "Doe",
                                 "M\xc3\xbcller",
                                 "Garc\xc3\xad"
                                 "a",
                                 "Zhang",
                                 "Dupont",
                                 "J\xc3\xa4rnefors"};
const char *const domains[] = {"example.com", "mail.example.org", "lists.example.net", "corp.example", "x.test"};

class Maker
{
private:
    std::mt19937 _random;

    // A uniform index from 0 to count - 1; every caller passes a count of at least one.
    size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(_random); }
    // N is deduced from the array, so adding a name or domain needs no other change.
    template <typename T, size_t N> const T &pick(const T (&items)[N]) { return items[pick(N)]; }

    // Lowercased ASCII of a first name, a dot and 0 to 999, for example "franoise.42" from
    // "Fran\xc3\xa7oise".
    std::string local()
    {
        std::string name = pick(firstNames);
        std::string out;
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x80) out += static_cast<char>(std::tolower(c));
        return out + "." + std::to_string(pick(1000));
    }
    std::string address() { return local() + "@" + pick(domains); }
    // plain, quoted, encoded-word or no display name
    std::string mailbox()
    {
        std::string out;
        switch (pick(4)) {
        case 0: return address();
        // The comma is inside the quotes, so it belongs to the display name and does not split the
        // list.
        case 1: out.append("\"").append(pick(lastNames)).append(", Ann\" <"); break;
        case 2:
            out.append("=?utf-8?q?")
                .append(encoded(std::string(pick(firstNames)) + " " + pick(lastNames)))
                .append("?= <");
            break;
        default: out.append(pick(firstNames)).append(" Doe <");
        }
        return out.append(address()).append(">");
    }
    // Q-encoding: a blank becomes '_', ASCII letters and digits pass, and any other byte becomes
    // '=' and two uppercase hex digits, so "M\xc3\xbcller" gives "M=C3=BCller".
    std::string encoded(const std::string &text)
    {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (c == ' ') out += '_';
            else if (c < 0x80 && std::isalnum(c)) out += static_cast<char>(c);
            else out += std::string("=") + hex[c >> 4] + hex[c & 15];
        }
        return out;
    }
    std::string list(size_t count, bool groups)
    {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            // Before every third item the separator folds onto a new line beginning with a blank,
            // so i = 3 and i = 6 get ",\r\n ".
            if (i) out += i % 3 == 0 ? ",\r\n " : ", ";
            // Only the second item becomes a group of two mailboxes, so a group appears only when
            // count is at least 2; To always asks for 3 or more.
            if (groups && i == 1) out += "Team: " + mailbox() + ", " + mailbox() + ";";
            else out += mailbox();
        }
        return out;
    }
    std::string received(size_t hop)
    {
        // The hop is appended after "10:0", so hops 0 to 4 from block() give times 10:00 to 10:04.
        return "Received: from mx" + std::to_string(hop) + "." + pick(domains) + " (mx" + std::to_string(hop) + "." +
               pick(domains) + " [192.0.2." + std::to_string(pick(250)) + "])\r\n\tby mail." + pick(domains) +
               " (Postfix) with ESMTPS id 4F2B1C" + std::to_string(1000 + pick(9000)) + "\r\n\tfor <" + address() +
               ">; Mon, 2 Jan 2023 10:0" + std::to_string(hop) + ":00 +0000 (UTC)\r\n";
    }

public:
    explicit Maker(unsigned seed) : _random(seed) {}

    // Each pick() advances the shared generator, so reordering or adding a call here changes this
    // block and every block after it.
    std::string block()
    {
        std::string b;
        for (size_t hop = 0; hop < 5; ++hop) b += received(hop);
        b += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel1;\r\n"
             "\th=from:to:cc:subject:date:message-id; bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n"
             "\tb=AuUoFEfDxTDkHlLXSZEpZj79LICEps6eda7W3deTVFOk4yAUoqOB4nujc7YopdG5dWLSdNg6x\r\n"
             "\t NAZpOPr+JNcFdxEhHo3rjHT0ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij=\r\n";
        b += "ARC-Seal: i=1; a=rsa-sha256; t=1672650000; cv=none; d=example.org; s=arc;\r\n"
             "\tb=Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4\r\n";
        b += "ARC-Authentication-Results: i=1; mx.example.org; dkim=pass header.i=@example.com;\r\n"
             "\tspf=pass smtp.mailfrom=" +
             address() + "; dmarc=pass header.from=example.com\r\n";
        b += "Authentication-Results: mx.example.org; dkim=pass header.i=@example.com;\r\n"
             "\tspf=pass smtp.mailfrom=" +
             address() + "\r\n";
        b += "Return-Path: <" + address() + ">\r\n";
        b += "Delivered-To: " + address() + "\r\n";
        b += "From: " + mailbox() + "\r\n";
        b += "Sender: " + mailbox() + "\r\n";
        b += "Reply-To: " + list(1 + pick(2), false) + "\r\n";
        b += "To: " + list(3 + pick(6), true) + "\r\n";
        b += "Cc: " + list(1 + pick(4), false) + "\r\n";
        b += "Bcc: " + list(1 + pick(2), false) + "\r\n";
        b += "Subject: =?utf-8?q?" +
             encoded(std::string("Gr\xc3\xbc\xc3\x9f"
                                 "e von ") +
                     pick(firstNames)) +
             "?= about the quarterly report\r\n";
        b += "Date: Mon, 2 Jan 2023 10:00:00 +0000\r\n";
        b += "Message-ID: <" + std::to_string(pick(1000000)) + "." + std::to_string(pick(1000000)) + "@" +
             pick(domains) + ">\r\n";
        b += "In-Reply-To: <" + std::to_string(pick(1000000)) + "@" + pick(domains) + ">\r\n";
        b += "References: <" + std::to_string(pick(1000000)) + "@" + pick(domains) + ">\r\n <" +
             std::to_string(pick(1000000)) + "@" + pick(domains) + ">\r\n";
        b += "MIME-Version: 1.0\r\n";
        b += "Content-Type: multipart/alternative;\r\n boundary=\"----=_Part_" + std::to_string(pick(99999)) + "\"\r\n";
        b += "Content-Language: en-US\r\n";
        b += "List-Id: Project discussion <project.lists.example.net>\r\n";
        b += "List-Unsubscribe: <mailto:leave@lists.example.net?subject=unsubscribe>,\r\n"
             " <https://lists.example.net/unsubscribe>\r\n";
        b += "List-Post: <mailto:project@lists.example.net>\r\n";
        b += "Precedence: list\r\n";
        b += "Thread-Topic: =?utf-8?b?R3LDvMOfZQ==?=\r\n";
        b += "Thread-Index: AdkOp8T3mZ0xq1Z2Qk2Hk3nJ8Z1b0Q==\r\n";
        b += "X-Mailer: Example Mail 4.2\r\n";
        b += "X-Priority: 3\r\n";
        b += "X-Spam-Status: No, score=-2.1 required=5.0 tests=BAYES_00,DKIM_SIGNED,\r\n"
             "\tDKIM_VALID,SPF_PASS autolearn=ham version=3.4.6\r\n";
        b += "X-Spam-Score: -2.1\r\n";
        b += "X-Originating-IP: [198.51.100." + std::to_string(pick(250)) + "]\r\n";
        b += "X-MS-Has-Attach: \r\n";
        b += "Importance: normal\r\n";
        // The empty line ends the header; count_fields stops when it reaches it.
        b += "\r\nbody\r\n";
        return b;
    }
};

}

std::vector<std::string> make_corpus(size_t blocks)
{
    // A fixed seed, so make_corpus(n) returns the same n blocks for every caller in one build.
    Maker maker(20230102);
    std::vector<std::string> corpus;
    for (size_t i = 0; i < blocks; ++i) corpus.push_back(maker.block());
    return corpus;
}

size_t count_fields(const std::string &block)
{
    size_t fields = 0;
    // Each line feed followed by something other than a blank or tab starts a new field; folded
    // lines such as the Received and DKIM continuations are not counted.
    for (size_t i = 0; i + 1 < block.size(); ++i) {
        if (block[i] != '\n') continue;
        // A line feed followed by CR or LF is the blank line that ends the header.
        if (block[i + 1] == '\r' || block[i + 1] == '\n') break;
        if (block[i + 1] != ' ' && block[i + 1] != '\t') ++fields;
    }
    // The first field starts at index 0 with no line feed before it, hence the +1; an empty block
    // also returns 1.
    return fields + 1;
}
