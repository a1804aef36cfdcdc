/*
 * A libuuid that loads but is broken: it has uuid_generate, which leaves
 * the bytes unchanged, and no uuid_unparse.
 */
void uuid_generate(unsigned char *uuid) { (void)uuid; }
