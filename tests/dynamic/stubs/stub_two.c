/* Returns 2 so that a caller can tell this file from STUB_ONE. */
int stub_identity(void) { return 2; }
