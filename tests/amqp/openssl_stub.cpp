// A stand-in libssl for the lookup tests: it has a context constructor but
// lacks the other functions the transport needs.
extern "C" {

const void *TLS_client_method() { return nullptr; }

void *SSL_CTX_new(const void *) { return nullptr; }
}
