/*
 * A stand-in for an OpenSSL linked into the program: it exports both the
 * 1.0 locking interface and the 1.1 method names, as 1.1's compatibility
 * exports do, so it must not be taken for 1.0.
 */
#include <stdio.h>

void BIO_new(void) {}
void CRYPTO_set_locking_callback(void *callback)
{
    (void)callback;
    fprintf(stderr, "set-up ran\n");
}
void OpenSSL_add_all_digests(void) { fprintf(stderr, "set-up ran\n"); }
void ERR_free_strings(void) { fprintf(stderr, "clean-up ran\n"); }
static int method;
const void *TLS_client_method(void) { return &method; }

/* called by the program itself, so the linker keeps the library */
int stub_linked(void) { return 1; }
