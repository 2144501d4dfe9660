# One GoogleTest program for the areas' tests that run under the look tests'
# main (a QGuiApplication offscreen, with a private home), so that the
# application is linked into one test program instead of one per area. Each
# area adds its files with ovrane_area_gtests and ctest learns only that
# area's tests from them, with the area's labels and environment, and runs
# them in the area's build folder.
add_executable(ovrane_area_tests ${CMAKE_CURRENT_LIST_DIR}/../look/look_test_main.cpp)
ovrane_test_code(ovrane_area_tests)
set_target_properties(ovrane_area_tests PROPERTIES AUTOMOC ON)
target_include_directories(ovrane_area_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ovrane_area_tests PRIVATE OvraneApp OvraneAppplugin Qt6::Test ovrane_test_support
                      nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
target_compile_definitions(ovrane_area_tests PRIVATE OVRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# ovrane_area_gtests(SOURCES <test files> PROPERTIES <ctest test properties>)
# Adds the files to the program and registers their tests (TEST and TEST_F,
# read from the files; a change to a file reads them again).
function(ovrane_area_gtests)
  cmake_parse_arguments(ARG "" "" "SOURCES;PROPERTIES" ${ARGN})
  target_sources(ovrane_area_tests PRIVATE ${ARG_SOURCES})
  set(names)
  foreach(source ${ARG_SOURCES})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    if(text MATCHES "[^A-Za-z0-9_](TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
      message(FATAL_ERROR "${source}: parameterised tests need their names listed here")
    endif()
    string(REGEX MATCHALL "[^A-Za-z0-9_]TEST(_F)?\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+"
           found "${text}")
    foreach(test ${found})
      string(REGEX REPLACE "^.TEST(_F)?\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+)$" "\\2.\\3"
             name "${test}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  list(JOIN names ":" filter)
  # Tests of real programs start first in a parallel run, as the libraries' do
  # (ahead of the other properties, whose values may be lists).
  if("real-tools" IN_LIST ARG_PROPERTIES)
    list(PREPEND ARG_PROPERTIES COST 10)
  endif()
  gtest_discover_tests(ovrane_area_tests TEST_FILTER "${filter}" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${ARG_PROPERTIES})
endfunction()
