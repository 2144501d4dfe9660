# The first-run pages' tests, once OvraneApp exists (see firstrun.cmake).
# The QML type registration includes the area's headers by their bare names.
target_include_directories(OvraneApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(OVRANE_TESTS)
  add_subdirectory(tests/firstrun)
endif()
