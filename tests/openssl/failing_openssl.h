#pragma once
#include <atomic>

/**
 *  Switches for OpenSSL functions that this test program defines itself,
 *  in front of the OpenSSL it is linked with: while a switch is on, the
 *  function fails as OpenSSL does when it runs out of memory; otherwise it
 *  calls OpenSSL's own. The library finds OpenSSL in the process and so
 *  binds these definitions.
 */
namespace FailingOpenSSL {

extern std::atomic<bool> noDigestContext;
extern std::atomic<bool> noSslContext;
extern std::atomic<bool> noKey;
extern std::atomic<bool> noBio;

/** the program carries OpenSSL itself (not opened from a file by the library) */
bool linked();

}
