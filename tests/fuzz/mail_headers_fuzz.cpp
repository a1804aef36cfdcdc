// Feeds arbitrary bytes to the mail header readers: a header block, and
// address lists, mailbox lists and single mailboxes, strict and lenient. A
// block read must be written back byte for byte (line ends as CRLF) under
// UTF-8, and written for a 7-bit transport it must read back as the same
// number of fields with the same names, so that no value can start a field.
// Whatever an address reader accepts strictly must read back from what it
// writes under capabilities it can be written with, with as many members. The bytes also go into a header as a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "filter/string.h"
#include "mail/address/mailbox.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/header/errors.h"
#include "mail/header/header.h"

using namespace Zorvane;

namespace {

std::string written(const Mime::Encodable &value, const Mime::Capabilities &capabilities)
{
    std::string output;
    Filter::String sink(&output);
    value.encode(capabilities, static_cast<Filter::Result *>(&sink), false);
    return output;
}

std::string crlf(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\t') {
            out += "\r\n ";
        } else if (c == '\r' || c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// the names of a written block read again
void sameFields(const Mime::Header &header, const std::string &text)
{
    Mime::Header again(text.data(), text.size());
    if (again.size() != header.size()) std::abort();
    for (size_t i = 0; i < header.size(); ++i)
        if (!again.lines()[i].key().same(header.lines()[i].key())) std::abort();
}

void block(const std::string &text)
{
    try {
        Mime::Header header(text.data(), text.size());
        std::string raw = written(header, Mime::Capabilities::utf8());
        std::string expected = crlf(text.substr(0, header.consumed()));
        if (raw.compare(0, expected.size(), expected) != 0) std::abort();
        if (raw.size() != expected.size() && raw.substr(expected.size()) != "\r\n") std::abort();
        (void)header.valid();
        (void)header.multipart();
        try {
            sameFields(header, written(header, Mime::Capabilities::standard()));
        } catch (const std::runtime_error &) {
            // the RFC 2047 encoder may refuse a value; nothing was written then
        }
    } catch (const Mime::ParseError &) {}
}

template <typename List> size_t members(const List &list);
template <> size_t members(const Mime::Mailboxes &list) { return list.size(); }
template <> size_t members(const Mime::Mailbox &) { return 1; }
template <> size_t members(const Mime::Targets &list)
{
    size_t count = 0;
    for (const auto &target : list.targets()) count += target->members().size();
    return count;
}

template <typename List> void list(const std::string &text)
{
    try {
        List lenient(text.data(), text.size(), false);
        (void)written(lenient, Mime::Capabilities::standard());
    } catch (const std::runtime_error &) {}
    // control characters in quoted strings are read, but need not read back
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return;
    try {
        List strict(text.data(), text.size(), true);
        for (const auto *capabilities : {&Mime::Capabilities::standard(), &Mime::Capabilities::utf8()}) {
            // raw 8-bit local parts have no 7-bit form that reads back
            if (!strict.encodable(*capabilities)) continue;
            std::string out = written(strict, *capabilities);
            List again(out.data(), out.size(), true);
            if (members(again) != members(strict)) std::abort();
        }
    } catch (const std::runtime_error &) {}
}

void edit(const std::string &text)
{
    if (text.find('\0') != std::string::npos) return;
    Mime::Header header;
    header.append("Received", "x");
    for (const char *name : {"Subject", "To", "X-Fuzz", "Comments", "Authentication-Results",
                             "ARC-Authentication-Results", "ARC-Message-Signature", "ARC-Seal", "DKIM-Signature"}) {
        try {
            header.set(name, text.c_str());
        } catch (const std::invalid_argument &) {
            // a value with a bare line break is refused
        } catch (const std::runtime_error &) {}
    }
    try {
        sameFields(header, written(header, Mime::Capabilities::standard()));
        sameFields(header, written(header, Mime::Capabilities::utf8()));
    } catch (const std::runtime_error &) {}
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    block(text);
    list<Mime::Targets>(text);
    list<Mime::Mailboxes>(text);
    list<Mime::Mailbox>(text);
    edit(text);
    return 0;
}
