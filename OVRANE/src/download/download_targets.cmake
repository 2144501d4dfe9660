# The download card's links and tests, once OvraneApp exists (see download.cmake).
target_link_libraries(OvraneApp PUBLIC OvraneContent)
target_include_directories(OvraneApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(OVRANE_TESTS)
  add_subdirectory(tests/download)
endif()
