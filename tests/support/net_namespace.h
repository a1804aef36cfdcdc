#pragma once
#include <string>

namespace Support {

/**
 *  Moves the calling process (before it starts threads) into fresh network
 *  and mount namespaces with the loopback interface up, so that tests can
 *  bind servers to 127.0.0.x:53 and put files of their own over /etc files
 *  without touching the machine. Needs root. Returns an empty text, or why
 *  it failed.
 */
std::string isolate();

/** puts the file over the target inside the private mount namespace; an empty text or why it failed */
std::string bindMount(const std::string &source, const std::string &target);

/** takes away what was mounted over the target */
void unmount(const std::string &target);

}
