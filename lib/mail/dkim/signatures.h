#pragma once
#include <functional>
#include <vector>

namespace Zorvane::Mime {

class DkimSignature;

/** the signatures of one message in the order they are checked; the list does not own them */
using DkimSignatures = std::vector<std::reference_wrapper<const DkimSignature>>;

}
