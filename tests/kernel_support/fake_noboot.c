/* A library named like the kernel that lacks the boot entry. */
__attribute__((visibility("default"))) int qzNotTheBootEntry(void) { return 0; }
