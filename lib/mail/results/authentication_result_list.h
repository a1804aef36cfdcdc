#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "mail/header/indexed_list.h"
#include "mail/results/authentication_properties.h"
#include "mail/results/authentication_result.h"

namespace Zorvane::Mime {

/**
 *  The results of an Authentication-Results value in order, each given as
 *  a value: those read from a field, made on demand, then those added.
 *  Valid while the value it came from lives unchanged.
 */
class AuthenticationResultList : public IndexedList<AuthenticationResultList, AuthenticationResult>
{
private:
    const std::shared_ptr<const AuthenticationText> *_text = nullptr;
    const std::vector<AuthenticationResult> *_added = nullptr;

    size_t read() const { return *_text ? (*_text)->results.size() : 0; }

public:
    AuthenticationResultList(const std::shared_ptr<const AuthenticationText> &text,
                             const std::vector<AuthenticationResult> &added)
        : _text(&text), _added(&added)
    {}

    size_t size() const { return read() + _added->size(); }
    // index below size()
    AuthenticationResult operator[](size_t index) const;
};

}
