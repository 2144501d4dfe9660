# The answer views' tests, once OvraneApp exists (see answer.cmake).
target_include_directories(OvraneApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(OVRANE_TESTS)
  add_subdirectory(tests/answer)
endif()
# The streaming benchmark links the application library, so it is made here
# rather than by bench/CMakeLists.txt (which runs before the application).
if(OVRANE_BENCH AND TARGET benchmark::benchmark)
  add_executable(bench_answer_view ${PROJECT_SOURCE_DIR}/bench/answer/answer_view.cpp)
  target_link_libraries(bench_answer_view PRIVATE OvraneApp OvraneAppplugin benchmark::benchmark)
endif()
