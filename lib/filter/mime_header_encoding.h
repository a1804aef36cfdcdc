#pragma once

namespace Zorvane::Filter {

// where an encoded word stands, which decides what it must escape
enum class MimeHeaderEncoding : int {
    unstructured = 0,
    comment = 1,
    phrase = 2,
};

}
