/*
 * A stand-in for a libssl of the OpenSSL 1.0 generation: it exports the 1.0
 * names (and not the later ones) and logs what the binding calls, so the
 * tests can see which names were chosen and in which order.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*locking_callback)(int mode, int n, const char *file, int line);

static char log_text[4096];
static locking_callback installed = NULL;

static void note(const char *text)
{
    if (strlen(log_text) + strlen(text) + 2 >= sizeof log_text) return;
    if (log_text[0] != '\0') strcat(log_text, " ");
    strcat(log_text, text);
}

/* for the tests */
const char *stub_log(void) { return log_text; }
void stub_clear(void) { log_text[0] = '\0'; }
void stub_lock(int mode, int n) { installed(mode, n, __FILE__, __LINE__); }
int stub_lock_type = -1;

/* the 1.0 interface and its set-up */
void BIO_new(void) {}
void CRYPTO_set_locking_callback(locking_callback callback)
{
    installed = callback;
    note(callback ? "CRYPTO_set_locking_callback" : "CRYPTO_set_locking_callback(null)");
}
static void foreign(int mode, int n, const char *file, int line)
{
    (void)mode;
    (void)n;
    (void)file;
    (void)line;
}
locking_callback CRYPTO_get_locking_callback(void)
{
    if (getenv("STUB_FOREIGN_LOCKING") != NULL && installed == NULL) return foreign;
    return installed;
}
int CRYPTO_num_locks(void) { return 4; }
void OpenSSL_add_all_digests(void) { note("OpenSSL_add_all_digests"); }
int SSL_library_init(void)
{
    note("SSL_library_init");
    return 1;
}
void SSL_load_error_strings(void) { note("SSL_load_error_strings"); }

/* the clean-up at exit reports its order on standard error */
void CONF_modules_free(void) { note("CONF_modules_free"); }
void ENGINE_cleanup(void) { note("ENGINE_cleanup"); }
void CONF_modules_unload(int all) { note(all == 1 ? "CONF_modules_unload(1)" : "CONF_modules_unload(?)"); }
void EVP_cleanup(void) { note("EVP_cleanup"); }
void CRYPTO_cleanup_all_ex_data(void) { note("CRYPTO_cleanup_all_ex_data"); }
void ERR_free_strings(void)
{
    note("ERR_free_strings");
    fprintf(stderr, "cleanup: %s\n", log_text);
}

/* rows whose 1.0 names differ */
static int client_method, server_method, md_context;
const void *SSLv23_client_method(void) { return &client_method; }
const void *SSLv23_server_method(void) { return &server_method; }
const char *SSLeay_version(int type)
{
    (void)type;
    return "OpenSSL 1.0.2u stub";
}
int sk_num(const void *stack)
{
    (void)stack;
    return 7;
}
void *sk_value(const void *stack, int index)
{
    (void)stack;
    return (void *)(long)index;
}
void *EVP_MD_CTX_create(void) { return &md_context; }
void EVP_MD_CTX_destroy(void *context)
{
    note(context == &md_context ? "EVP_MD_CTX_destroy" : "EVP_MD_CTX_destroy(?)");
}
void EVP_CIPHER_CTX_init(void *context)
{
    memset(context, 0xab, 168);
    note("EVP_CIPHER_CTX_init");
}
int EVP_CIPHER_CTX_cleanup(void *context)
{
    (void)context;
    note("EVP_CIPHER_CTX_cleanup");
    return 1;
}
void CRYPTO_free(void *pointer) { note(pointer ? "CRYPTO_free" : "CRYPTO_free(null)"); }
long SSL_CTX_ctrl(void *context, int command, long number, void *pointer)
{
    (void)context;
    return pointer == NULL && command == 32 ? number | 0x1000 : -1;
}
long ASN1_INTEGER_get(const long *integer) { return *integer; }
int CRYPTO_add_lock(int *count, int amount, int type, const char *file, int line)
{
    (void)file;
    (void)line;
    stub_lock_type = type;
    *count += amount;
    return *count;
}
