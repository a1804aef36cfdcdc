#pragma once
#include <string>

/**
 *  An option text as a truth value: "true", "yes", "y" and "enabled" in
 *  any case, and every text that begins with a digit from 1 to 9, are true;
 *  everything else (a null or empty text, "0", "false") is false.
 */
class Boolean
{
private:
    bool _value;

public:
    explicit Boolean(const char *text);
    explicit Boolean(const std::string &text) : Boolean(text.c_str()) {}
    virtual ~Boolean() = default;

    operator bool() const { return _value; }
};
