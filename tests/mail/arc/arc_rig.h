#pragma once
#include <cstdlib>
#include <string>

#include "../python_reader.h"
#include "mail/header/header.h"
#include "support/fixtures/command.h"
#include "support/fixtures/files.h"

namespace MailTest {

// a short message with a From field, for signers and seals to work on
inline const char *const plainMessage = "From: Alice <alice@example.org>\r\n"
                                        "To: bob@example.net\r\n"
                                        "Subject: the quarterly figures\r\n"
                                        "\r\n"
                                        "Hello Bob,\r\n";

// a key made with the openssl command in a folder of its own, removed with it
class ArcKey
{
private:
    std::string _folder;

public:
    // algorithm: "rsa:BITS" or "ec"
    explicit ArcKey(const std::string &algorithm = "rsa:2048")
    {
        char pattern[] = "/tmp/arc-key-XXXXXX";
        _folder = mkdtemp(pattern);
        if (algorithm == "ec")
            Support::command("openssl ecparam -name prime256v1 -genkey -noout -out " + path() + " 2>/dev/null");
        else
            Support::command("openssl genrsa -traditional -out " + path() + " " + algorithm.substr(4) + " 2>/dev/null");
    }
    ~ArcKey() { Support::command("rm -rf " + _folder); }
    ArcKey(const ArcKey &) = delete;
    ArcKey &operator=(const ArcKey &) = delete;

    std::string path() const { return _folder + "/key.pem"; }
    std::string pem() const { return Support::readFile(path()); }
    // the DKIM key record that publishes the public half
    std::string record() const
    {
        std::string base64 =
            Support::command("openssl pkey -in " + path() + " -pubout -outform DER 2>/dev/null | base64 -w0");
        return "v=DKIM1; k=rsa; p=" + base64;
    }
};

// python3-dkim's answer to a mode of tests/mail/arc/arc_peer.py, its last
// argument a text given in hex
inline std::string arcPeer(const std::string &arguments, const std::string &text)
{
    std::string out = Support::command(std::string("/usr/bin/python3 ") + ARC_PEER + " " + arguments + " " + hex(text));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// a message read into a header, with its body; keeps the text alive
struct Message
{
    std::string text;
    Zorvane::Mime::Header header;
    explicit Message(std::string raw) : text(std::move(raw)), header(text.data(), text.size()) {}
    const char *body() const { return text.data() + header.consumed(); }
    size_t bodySize() const { return text.size() - header.consumed(); }
};

}
