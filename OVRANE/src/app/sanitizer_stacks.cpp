// Compiled into every program that links the application, in the sanitizer
// build only. Qt's libraries keep no frame pointers, so the quick stack taken at
// an allocation inside Qt ends at its first Qt frame, often one without a name.
// Whole stacks name the Qt function that made a block Qt never frees, which the
// leak suppressions (cmake/lsan.supp) match, and keep our own frames beneath it.
extern "C" [[gnu::visibility("default"), gnu::used]] const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
