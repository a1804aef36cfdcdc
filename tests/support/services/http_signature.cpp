/*
 * Checks the Digest and Signature headers of a recorded webhook request. The Digest header is
 * compared with a fresh SHA-256 of the body. The Signature parameters are parsed, and the signing
 * string is rebuilt from the raw header lines of the request head. That string is verified with
 * the given public key, and every problem is collected into one message. publicKeyOf gets that key
 * from a private key file through the openssl command.
 */
#include "support/services/http_signature.h"

#include <cctype>
#include <stdexcept>

#include <strings.h>

#include "filter/base64_decode.h"
#include "filter/string.h"
#include "openssl/base64.h"
#include "openssl/digest.h"
#include "openssl/public_key.h"
#include "openssl/signature.h"
#include "support/fixtures/command.h"

namespace Support {

namespace {

constexpr const char *digestPrefix = "sha-256=";
constexpr const char *requestTarget = "(request-target)";
constexpr const char *whiteSpace = " \t";

std::string lower(std::string text)
{
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// the parameters of a Signature value: name="value" pairs separated by commas
bool parameters(const std::string &value, std::vector<std::pair<std::string, std::string>> &found)
{
    size_t position = 0;
    while (position < value.size()) {
        position = value.find_first_not_of(whiteSpace, position);
        if (position == std::string::npos) break;
        size_t equals = value.find('=', position);
        // Each parameter must be name="value" with the quote right after the equals sign, and the
        // next quote closes the value, so a value cannot contain one.
        if (equals == std::string::npos || equals + 1 >= value.size() || value[equals + 1] != '"') return false;
        size_t close = value.find('"', equals + 2);
        if (close == std::string::npos) return false;
        found.emplace_back(value.substr(position, equals - position), value.substr(equals + 2, close - equals - 2));
        position = value.find_first_not_of(whiteSpace, close + 1);
        if (position == std::string::npos) break;
        // Only white space or a comma may follow a value, so a="1" b="2" fails while a="1", b="2"
        // gives two pairs.
        if (value[position] != ',') return false;
        ++position;
    }
    return true;
}

// the header lines of a head as they were sent: names, and values without the white space before them
std::vector<std::pair<std::string, std::string>> sentHeaders(const std::string &head)
{
    std::vector<std::pair<std::string, std::string>> lines;
    // The first CRLF ends the request line, which is skipped; an empty line, where end equals
    // start, ends the head.
    size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        std::string line = head.substr(start, end - start);
        size_t colon = line.find(':');
        // Lines without a colon are skipped, and values keep any trailing white space.
        if (colon != std::string::npos) {
            size_t value = line.find_first_not_of(whiteSpace, colon + 1);
            lines.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
        }
        start = end;
    }
    return lines;
}

std::string base64Decoded(const std::string &text)
{
    std::string bytes;
    Zorvane::Filter::String sink(&bytes);
    {
        Zorvane::Filter::Base64Decode decoder(&sink, false);
        decoder.process(text);
    }
    return bytes;
}

}

SignatureCheck checkSignature(const WebhookRequest &request, const std::string &publicKey)
{
    SignatureCheck check;
    std::vector<std::string> problems;
    try {
        Zorvane::OpenSSL::Digest digest(request.body.data(), request.body.size(), "sha256");
        std::string expected = digestPrefix + Zorvane::OpenSSL::Base64::encode(
                                                  reinterpret_cast<const char *>(digest.data()), digest.size(), false);
        std::vector<std::string> sent = request.values("Digest");
        // Exactly one Digest header must match, so two identical Digest headers still fail.
        check.digest = sent.size() == 1 && sent.front() == expected;
        if (!check.digest) problems.push_back(sent.empty() ? "no Digest header" : "Digest is not " + expected);

        std::vector<std::string> signatures = request.values("Signature");
        std::vector<std::pair<std::string, std::string>> found;
        if (signatures.size() != 1) {
            problems.push_back(signatures.empty() ? "no Signature header" : "more than one Signature header");
        } else if (!parameters(signatures.front(), found)) {
            problems.push_back("malformed Signature header");
        } else {
            std::string list, bytes;
            for (const auto &[name, value] : found) {
                if (name == "keyId") check.keyId = value;
                else if (name == "algorithm") check.algorithm = value;
                else if (name == "headers") list = value;
                else if (name == "signature") bytes = value;
            }
            // Splits the list on single spaces and skips empty pieces, so "date  digest" gives two
            // names.
            for (size_t start = 0; start < list.size();) {
                size_t space = list.find(' ', start);
                if (space == std::string::npos) space = list.size();
                if (space > start) check.headers.push_back(list.substr(start, space - start));
                start = space + 1;
            }
            auto lines = sentHeaders(request.head);
            std::vector<std::string> used;
            // An empty headers list counts as incomplete, so a signature over no headers never
            // reaches verification.
            bool complete = !check.headers.empty();
            for (const std::string &name : check.headers) {
                std::string value;
                if (name == requestTarget) {
                    value = lower(request.method) + " " + request.target;
                } else {
                    // the n-th mention of a name takes the n-th line of that name
                    size_t wanted = 0, seen = 0;
                    // Earlier mentions are counted by exact name, while lines match ignoring case.
                    // For "x-a x-a", the second mention takes the second X-A line.
                    for (const std::string &earlier : used) wanted += earlier == name;
                    bool present = false;
                    for (const auto &[key, text] : lines) {
                        if (strcasecmp(key.c_str(), name.c_str()) != 0) continue;
                        if (seen++ == wanted) {
                            value = text;
                            present = true;
                            break;
                        }
                    }
                    // A missing header still adds its line with an empty value, so the signing
                    // string stays visible, but verification is skipped.
                    if (!present) {
                        problems.push_back("signed header " + name + " is not in the request");
                        complete = false;
                    }
                }
                used.push_back(name);
                if (!check.signingString.empty()) check.signingString += "\n";
                check.signingString += lower(name) + ": " + value;
            }
            // The algorithm is checked before completeness, so only the first of these two
            // problems is reported.
            if (check.algorithm != "rsa-sha256") problems.push_back("algorithm is not rsa-sha256");
            else if (!complete) problems.push_back("the signing string cannot be rebuilt");
            else {
                Zorvane::OpenSSL::PublicKey key(publicKey.data(), publicKey.size());
                // An exception from the key or the signature object lands in the catch below.
                Zorvane::OpenSSL::Signature signature(key.key(), "sha256", base64Decoded(bytes));
                check.signature = signature.verify(check.signingString.data(), check.signingString.size());
                if (!check.signature) problems.push_back("the signature does not verify");
            }
        }
    } catch (const std::exception &error) {
        // The digest result already reached stands; only the signature is marked failed and the
        // exception's message recorded.
        check.signature = false;
        problems.push_back(error.what());
    }
    // Joins all problems with "; " so one string reports every failed step.
    for (const std::string &problem : problems) check.problem += (check.problem.empty() ? "" : "; ") + problem;
    return check;
}

std::string publicKeyOf(const std::string &privateKeyFile)
{
    // Standard error is discarded, so a failure shows only as output without the PEM header.
    std::string key = command("openssl pkey -pubout -in '" + privateKeyFile + "' 2>/dev/null");
    if (key.find("-----BEGIN PUBLIC KEY-----") == std::string::npos)
        throw std::runtime_error("openssl pkey -pubout failed for " + privateKeyFile);
    return key;
}

}
