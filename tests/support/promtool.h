#pragma once
#include <string>
#include "support/command.h"
#include "support/files.h"

namespace Support {

/**
 *  What `promtool check metrics` (Debian package prometheus) says of a
 *  metrics text: its output, then "status " and its exit status, so that
 *  an accepted text gives "status 0\n". A missing promtool gives a status
 *  other than 0 and the shell's complaint.
 */
inline std::string promtoolCheck(const std::string &metrics)
{
    TempFile file(metrics);
    return command("promtool check metrics < " + file.path + " 2>&1; echo status $?");
}

}
