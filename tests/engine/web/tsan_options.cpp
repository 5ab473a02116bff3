// httplib is a library built without ThreadSanitizer: the checker cannot see the synchronisation
// inside it (the guards of its static locals, for one) and reports its own memcpy and memcmp calls
// as races. Calls from such libraries are left out; every access our code makes is still checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
