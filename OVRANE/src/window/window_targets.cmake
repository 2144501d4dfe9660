# The main window's links and tests, once OvraneApp exists (see window.cmake).
target_link_libraries(OvraneApp PUBLIC OvraneChecks)
target_include_directories(OvraneApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(OVRANE_TESTS)
  add_subdirectory(tests/window)
endif()
# The token flood benchmark links the application library, so it is made here
# rather than by bench/CMakeLists.txt (which runs before the application).
if(OVRANE_BENCH AND TARGET benchmark::benchmark)
  add_executable(bench_token_flood ${PROJECT_SOURCE_DIR}/bench/window/token_flood.cpp)
  target_include_directories(bench_token_flood PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_token_flood PRIVATE OvraneApp OvraneAppplugin benchmark::benchmark)
endif()
