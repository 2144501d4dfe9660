# The orbs' tests, once OvraneApp exists (see orbs.cmake).
# The QML type registration includes the orbs' headers by their bare names.
target_include_directories(OvraneApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(OVRANE_TESTS)
  add_subdirectory(tests/orbs)
endif()
