/* Used by the lifetime test only, so that no other test keeps it loaded. */
int stub_kept_value(void) { return 7; }
