#pragma once

namespace Zorvane::Dns::Spf2 {

// The results of a check: shared constant texts, compared by identity.
extern const char *const pass;
extern const char *const fail;
extern const char *const softfail;
extern const char *const neutral;
extern const char *const permerror;
extern const char *const temperror;
extern const char *const none;

}
