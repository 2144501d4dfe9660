# The main window's links and tests, once OvraneApp exists (see window.cmake).
target_link_libraries(OvraneApp PUBLIC OvraneChecks)
target_include_directories(OvraneApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(OVRANE_TESTS)
  add_subdirectory(tests/window)
endif()
