/*
 * Reads the small parts of DKIM tag values: hyphenated words, field names, base64 runs, quoted
 * characters, query methods and copied header fields. The helpers in the unnamed namespace report
 * a broken item by returning npos and setting a fault text instead of throwing. This lets
 * DkimCopiedHeaderFields::measure walk a list without exceptions, while each constructor turns a
 * fault into std::runtime_error. Every reader starts at the front of its text, writes into the
 * caller's string or list, and keeps the count of characters taken in _consumed.
 */
#include "mail/dkim/words.h"

#include <stdexcept>

#include "mail/dkim/chars.h"

namespace Zorvane::Mime {

using namespace DkimChars;

namespace {

// The fault return of the helpers; a real position never exceeds the length, so it cannot be
// mistaken for one.
constexpr size_t npos = size_t(-1);

// the value of a hexadecimal digit, or -1
int hexValue(char c)
{
    if (digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "=" and two hexadecimal digits: null, or what is wrong. The readers
// below tell a broken item without a throw, so that a lenient reading can
// skip millions of them.
const char *quotedCharacter(const char *text, size_t length, size_t &consumed, char &value)
{
    // Starts at 1, past the "=" the caller has seen, which is not checked here. White space may
    // precede each digit, so "= 4 1" gives 4 * 16 + 1 = 65 with 5 consumed.
    size_t position = 1;
    int number = 0;
    for (int i = 0; i < 2; ++i) {
        position = skipSpace(text, length, position);
        if (position >= length) return "string too short for quoted chars";
        const int next = hexValue(text[position++]);
        if (next < 0) return "invalid hex character";
        number = number * 16 + next;
    }
    value = static_cast<char>(number);
    consumed = position;
    return nullptr;
}

// options of a method and values of copied fields: white space dropped,
// "=XX" decoded (into output when given), stopped by controls, space, ";",
// "|", DEL and 8-bit bytes; the position after them, or npos with fault set
size_t quotedPrintable(const char *text, size_t length, size_t position, std::string *output, const char *&fault)
{
    while (true) {
        // What skipSpace passes over is dropped from the output, so "a b" yields "ab".
        position = skipSpace(text, length, position);
        if (position >= length) return position;
        auto c = static_cast<unsigned char>(text[position]);
        // These bytes end the value without a fault; the position returned points at them.
        if (c <= 0x20 || c == ';' || c == '|' || c >= 0x7F) return position;
        if (c == '=') {
            size_t consumed = 0;
            char value = 0;
            // A broken "=XX" returns npos with fault set; the output keeps the bytes decoded
            // before it.
            if ((fault = quotedCharacter(text + position, length - position, consumed, value)) != nullptr) return npos;
            if (output != nullptr) *output += value;
            position += consumed;
        } else {
            if (output != nullptr) *output += static_cast<char>(c);
            ++position;
        }
    }
}

// one z= item: name ":" value; its end, or npos with fault set
size_t copiedField(const char *text, size_t length, std::string *output, const char *&fault)
{
    size_t name = 0;
    while (name < length && fieldByte(text[name])) ++name;
    if (name == 0) {
        fault = "field name requires at least one character";
        return npos;
    }
    // assign replaces the string, which lets copiedList reuse its item after moving from it.
    if (output != nullptr) output->assign(text, name);
    // White space may come between the name and ":", but only the name and ":" reach the output.
    const size_t position = skipSpace(text, length, name);
    if (position >= length || text[position] != ':') {
        fault = "missing :";
        return npos;
    }
    if (output != nullptr) *output += ':';
    return quotedPrintable(text, length, position + 1, output, fault);
}

// the z= list: a broken first item gives npos with fault set, a later one
// only ends the list (what was read before it stays consumed)
size_t copiedList(const char *text, size_t length, std::vector<std::string> *list, const char *&fault)
{
    std::string item;
    std::string *output = list != nullptr ? &item : nullptr;
    size_t position = skipSpace(text, length, 0);
    size_t end = copiedField(text + position, length - position, output, fault);
    // Only a broken first item is a fault for the caller.
    if (end == npos) return npos;
    while (true) {
        if (list != nullptr) list->push_back(std::move(item));
        position += end;
        position = skipSpace(text, length, position);
        if (position >= length || text[position] != '|') return position;
        position = skipSpace(text, length, position + 1);
        const char *later = nullptr;
        // A later item's fault goes into a local and is dropped, so the list just ends:
        // "a:1|b:2|:3" appends "a:1" and "b:2" and returns 8, the position of ":3", with the "|"
        // consumed.
        end = copiedField(text + position, length - position, output, later);
        if (end == npos) return position;
    }
}

}

DkimHypenatedWord::DkimHypenatedWord(const char *text, size_t length, std::string &output)
{
    if (length == 0 || !alpha(text[0])) throw std::runtime_error("invalid hypenated word");
    size_t end = 1, word = 1;
    while (end < length && (alnum(text[end]) || text[end] == '-')) {
        ++end;
        // word marks the end after the last non-hyphen byte, so trailing hyphens are not consumed:
        // "a-b--" gives "a-b" with 3 consumed.
        if (text[end - 1] != '-') word = end;
    }
    output.assign(text, word);
    _consumed = word;
}

DkimFieldname::DkimFieldname(const char *text, size_t length, std::string &output)
{
    size_t end = 0;
    while (end < length && fieldByte(text[end])) ++end;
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
    // At most two "=" are taken, each after optional white space; a third is left for the caller.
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
    // On success, the helper has filled _consumed and _value through its references.
    if (const char *fault = quotedCharacter(text, length, _consumed, _value)) throw std::runtime_error(fault);
}

DkimTagMethod::DkimTagMethod(const char *text, size_t length, std::string &output)
{
    DkimHypenatedWord word(text, length, output);
    size_t position = word.consumed();
    // Without "/" only the word is consumed; with it, the options are decoded and appended after
    // the "/".
    if (position < length && text[position] == '/') {
        output += '/';
        const char *fault = nullptr;
        position = quotedPrintable(text, length, position + 1, &output, fault);
        if (fault != nullptr) throw std::runtime_error(fault);
    }
    _consumed = position;
}

DkimCopiedHeaderField::DkimCopiedHeaderField(const char *text, size_t length, std::string &output)
{
    const char *fault = nullptr;
    _consumed = copiedField(text, length, &output, fault);
    // The constructor throws, so the npos briefly stored in _consumed is never seen.
    if (fault != nullptr) throw std::runtime_error(fault);
}

DkimCopiedHeaderFields::DkimCopiedHeaderFields(const char *text, size_t length, std::vector<std::string> &list)
{
    const char *fault = nullptr;
    _consumed = copiedList(text, length, &list, fault);
    // Throws only for a broken first item; a later broken item ends the list with the earlier
    // items kept.
    if (fault != nullptr) throw std::runtime_error(fault);
}

size_t DkimCopiedHeaderFields::measure(const char *text, size_t length, const char *&fault)
{
    // With no list, copiedField writes nothing, and a broken first item comes back through fault
    // rather than a throw.
    return copiedList(text, length, nullptr, fault);
}

}
