# Read by ctest before it runs the sanitizer build's tests, from the top of the
# build folder or from the application's: every test, and every program a test
# starts, reads the leak suppressions (lsan.supp beside this file) on top of any
# LeakSanitizer options already set.
set(suppressions "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
if("$ENV{LSAN_OPTIONS}" STREQUAL "")
  set(ENV{LSAN_OPTIONS} "${suppressions}")
elseif(NOT "$ENV{LSAN_OPTIONS}" MATCHES "suppressions=")
  set(ENV{LSAN_OPTIONS} "$ENV{LSAN_OPTIONS}:${suppressions}")
endif()
