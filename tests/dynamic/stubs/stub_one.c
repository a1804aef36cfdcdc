/* A library that tells which file answered and counts calls. */
static int calls = 0;

int stub_identity(void) { return 1; }

int stub_increment(void) { return __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST); }
