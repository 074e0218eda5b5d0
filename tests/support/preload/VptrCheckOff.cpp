// Preloaded into one run of a program built with UBSan, this takes the
// place of the runtime's handlers of the vptr check, which then checks
// nothing; every other check stays. For the tests that leave a program no
// descriptor: the check reads an object's type through a pipe it opens,
// and takes a failure to open one for a bad object.
//
// Built without the sanitizers. The program's run also needs
// ASAN_OPTIONS=verify_asan_link_order=0, since this library comes before
// the ASan runtime.

extern "C" {

__attribute__((visibility("default"))) void __ubsan_handle_dynamic_type_cache_miss(void*, void*, void*) {}
__attribute__((visibility("default"))) void __ubsan_handle_dynamic_type_cache_miss_abort(void*, void*, void*) {}

} // extern "C"
