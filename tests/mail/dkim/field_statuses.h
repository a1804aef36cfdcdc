#pragma once
#include <vector>

#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/object.h"

namespace DkimTest {

/** every DKIM-Signature field of a message read leniently from the top, each with a status not yet initialized */
struct FieldStatuses
{
    std::vector<Zorvane::Mime::DkimSignature> signatures;
    // each points at its signature
    std::vector<Zorvane::Mime::DkimStatus> statuses;

    explicit FieldStatuses(const Zorvane::Mime::Object &object)
    {
        const auto fields = object.header().all("DKIM-Signature");
        signatures.reserve(fields.size());
        statuses.reserve(fields.size());
        for (const Zorvane::Mime::Value &field : fields) {
            signatures.emplace_back(field.data(), field.size(), false, false);
            statuses.emplace_back(signatures.back());
        }
    }
    FieldStatuses(const FieldStatuses &) = delete;
    FieldStatuses &operator=(const FieldStatuses &) = delete;
};

}
