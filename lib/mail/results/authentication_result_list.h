#pragma once
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mail/results/authentication_properties.h"
#include "mail/results/authentication_result.h"
#include "mail/results/indexed_iterator.h"

namespace Zorvane::Mime {

/**
 *  The results of an Authentication-Results value in order, each given as
 *  a value: those read from a field, made on demand, then those added.
 *  Valid while the value it came from lives unchanged.
 */
class AuthenticationResultList
{
private:
    const std::shared_ptr<const AuthenticationText> *_text = nullptr;
    const std::vector<AuthenticationResult> *_added = nullptr;

    size_t read() const { return *_text ? (*_text)->results.size() : 0; }

public:
    using Iterator = IndexedIterator<AuthenticationResultList, AuthenticationResult>;

    AuthenticationResultList(const std::shared_ptr<const AuthenticationText> &text,
                             const std::vector<AuthenticationResult> &added)
        : _text(&text), _added(&added)
    {}

    size_t size() const { return read() + _added->size(); }
    bool empty() const { return size() == 0; }
    // index below size()
    AuthenticationResult operator[](size_t index) const;
    // throws std::out_of_range past the last
    AuthenticationResult at(size_t index) const
    {
        if (index >= size()) throw std::out_of_range("result index past the last result");
        return (*this)[index];
    }
    AuthenticationResult front() const { return (*this)[0]; }
    AuthenticationResult back() const { return (*this)[size() - 1]; }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }
};

}
