/* A boot-definition library: installation path and root marked with a
 * leading '0', default options with a leading '1'. */
__attribute__((visibility("default"))) const char *qz_get_install_qzpath(void) { return "0/opt/fakeinstall"; }
__attribute__((visibility("default"))) const char *qz_get_default_options(void) { return "1fakeopts"; }
__attribute__((visibility("default"))) const char *qz_hazorrt(void) { return "0/fake/root"; }
