#include "mail/dkim/words.h"

#include <stdexcept>

#include "mail/dkim/chars.h"

namespace Zorvane::Mime {

using namespace DkimChars;

namespace {

// options of a method and values of copied fields: white space dropped,
// "=XX" decoded, stopped by controls, space, ";", "|", DEL and 8-bit bytes
size_t readQuotedPrintable(const char *text, size_t length, size_t position, std::string &output)
{
    while (true) {
        position = skipSpace(text, length, position);
        if (position >= length) return position;
        auto c = static_cast<unsigned char>(text[position]);
        if (c <= 0x20 || c == ';' || c == '|' || c >= 0x7F) return position;
        if (c == '=') {
            DkimQuotedCharacter quoted(text + position, length - position);
            output += quoted.value();
            position += quoted.consumed();
        } else {
            output += static_cast<char>(c);
            ++position;
        }
    }
}

int hexValue(char c)
{
    if (digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("invalid hex character");
}

}

DkimHypenatedWord::DkimHypenatedWord(const char *text, size_t length, std::string &output)
{
    if (length == 0 || !alpha(text[0])) throw std::runtime_error("invalid hypenated word");
    size_t end = 1, word = 1;
    while (end < length && (alnum(text[end]) || text[end] == '-')) {
        ++end;
        if (text[end - 1] != '-') word = end;
    }
    output.assign(text, word);
    _consumed = word;
}

DkimFieldname::DkimFieldname(const char *text, size_t length, std::string &output)
{
    size_t end = 0;
    while (end < length && text[end] >= 0x21 && text[end] <= 0x7E && text[end] != ':' && text[end] != ';') ++end;
    if (end == 0) throw std::runtime_error("field name requires at least one character");
    output.assign(text, end);
    _consumed = end;
}

DkimBase64String::DkimBase64String(const char *text, size_t length, std::string &output)
{
    auto base64 = [](char c) { return alnum(c) || c == '+' || c == '/'; };
    if (length == 0 || !base64(text[0])) throw std::runtime_error("invalid base64 string");
    size_t end = 1;
    while (end < length && (base64(text[end]) || space(text[end]))) ++end;
    for (int pad = 0; pad < 2; ++pad) {
        size_t next = skipSpace(text, length, end);
        if (next >= length || text[next] != '=') break;
        end = next + 1;
    }
    output.assign(text, end);
    _consumed = end;
}

DkimQuotedCharacter::DkimQuotedCharacter(const char *text, size_t length)
{
    size_t position = 1;
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        position = skipSpace(text, length, position);
        if (position >= length) throw std::runtime_error("string too short for quoted chars");
        value = value * 16 + hexValue(text[position++]);
    }
    _value = static_cast<char>(value);
    _consumed = position;
}

DkimTagMethod::DkimTagMethod(const char *text, size_t length, std::string &output)
{
    DkimHypenatedWord word(text, length, output);
    size_t position = word.consumed();
    if (position < length && text[position] == '/') {
        output += '/';
        position = readQuotedPrintable(text, length, position + 1, output);
    }
    _consumed = position;
}

DkimCopiedHeaderField::DkimCopiedHeaderField(const char *text, size_t length, std::string &output)
{
    DkimFieldname name(text, length, output);
    size_t position = skipSpace(text, length, name.consumed());
    if (position >= length || text[position] != ':') throw missing(":");
    output += ':';
    _consumed = readQuotedPrintable(text, length, position + 1, output);
}

DkimCopiedHeaderFields::DkimCopiedHeaderFields(const char *text, size_t length, std::vector<std::string> &list)
{
    _consumed = readList(text, length, skipSpace(text, length, 0), '|', [&list](const char *item, size_t left) {
        std::string field;
        size_t consumed = DkimCopiedHeaderField(item, left, field).consumed();
        list.push_back(std::move(field));
        return consumed;
    });
}

}
