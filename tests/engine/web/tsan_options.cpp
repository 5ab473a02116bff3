// The web server's libraries (libmicrohttpd with GnuTLS) and the tests' HTTP client (cpp-httplib)
// are built without ThreadSanitizer: the checker cannot see the synchronisation inside them and
// reports their own accesses as races. Calls from such libraries are left out; every access our
// code makes is still checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
