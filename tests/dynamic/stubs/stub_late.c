/* Loaded into the global scope by a test after a first binding failed. */
int stub_late_value(void) { return 42; }
