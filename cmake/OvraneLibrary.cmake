# ovrane_library(<target> LINKS <libs...>)
# A library folder: public headers in include/, sources in src/, tests in tests/.
# Unit tests (tests/*.cpp) form one executable; tests that call real external
# programs (tests/real/*.cpp) form a second one labelled real-tools; tests that
# start threads (tests/threads/*.cpp) form a third, <folder>_thread_tests,
# labelled threads, which ./test also builds and runs with
# ThreadSanitizer (target thread_tests, label threads). With OVRANE_FUZZ, each
# tests/fuzz/<name>_fuzz.cpp becomes the program fuzz_<name>; the target
# fuzz_targets builds them all (and only what they link), leaving out the
# libraries whose folders OVRANE_FUZZ_EXCLUDE lists. A fuzz program links the
# folder's library, unless the folder names FUZZ_SOURCES (the few library
# sources its parsers are made of, which the programs then compile themselves
# beside the library's own links) or FUZZ_LINKS (what they link instead): a
# fuzzing build then compiles the parsers, not every source of the library.
function(ovrane_library target)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS;TEST_LINKS;REAL_TEST_PROPERTIES;FUZZ_SOURCES;FUZZ_LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  get_filename_component(folder_name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(OVRANE_FUZZ AND NOT folder_name IN_LIST OVRANE_FUZZ_EXCLUDE)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*.cpp)
    foreach(src ${fuzz_sources})
      get_filename_component(name ${src} NAME_WE)
      string(REGEX REPLACE "_fuzz$" "" name ${name})
      add_executable(fuzz_${name} ${src})
      target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      if(ARG_FUZZ_SOURCES OR ARG_FUZZ_LINKS)
        target_sources(fuzz_${name} PRIVATE ${ARG_FUZZ_SOURCES})
        target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(fuzz_${name} PRIVATE ${ARG_FUZZ_LINKS})
        if(ARG_FUZZ_SOURCES)
          target_link_libraries(fuzz_${name} PRIVATE ${ARG_LINKS} ${ARG_PRIVATE_LINKS})
        endif()
      else()
        target_link_libraries(fuzz_${name} PRIVATE ${target})
      endif()
      set_property(GLOBAL APPEND PROPERTY OVRANE_FUZZ_TARGETS fuzz_${name})
    endforeach()
  endif()
  if(NOT OVRANE_TESTS)
    return()
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  string(TOLOWER ${folder} folder)
  foreach(kind unit threads real)
    if(kind STREQUAL "unit")
      file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
      set(exe ${folder}_tests)
      set(properties)
    elseif(kind STREQUAL "threads")
      file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/threads/*.cpp)
      set(exe ${folder}_thread_tests)
      set(properties)
    else()
      file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/real/*.cpp)
      set(exe ${folder}_real_tests)
      # Further ctest properties of the real-tools tests (fixtures, environment).
      set(properties ${ARG_REAL_TEST_PROPERTIES})
    endif()
    if(tests)
      ovrane_test_program(${exe} ${kind} SOURCES ${tests} LINKS ${target} ${ARG_TEST_LINKS} PROPERTIES ${properties})
      target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    endif()
  endforeach()
endfunction()

# ovrane_test_program(<exe> unit|threads|real SOURCES <files...> [LINKS <libs...>] [PROPERTIES <ctest properties...>])
# One GoogleTest program of the folder that calls it (its test data in
# tests/data), linked with the shared test support, its tests discovered into
# ctest with the kind's label: unit, threads (also built and run with
# ThreadSanitizer, target thread_tests) or real-tools.
function(ovrane_test_program exe kind)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PROPERTIES" ${ARGN})
  set(properties ${ARG_PROPERTIES})
  if(kind STREQUAL "unit")
    set(labels unit)
  elseif(kind STREQUAL "threads")
    # One label: the test discovery passes properties on as a flat list.
    set(labels threads)
    if(OVRANE_TSAN)
      list(APPEND properties ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
    endif()
    set_property(GLOBAL APPEND PROPERTY OVRANE_THREAD_TESTS ${exe})
  elseif(kind STREQUAL "real")
    set(labels real-tools)
    # Tests of real programs take seconds each where a unit test takes
    # milliseconds: a parallel run starts them first, so that none of them is
    # left running alone at its end (ctest knows no times in a fresh build).
    # Ahead of the other properties, whose values may be lists.
    list(PREPEND properties COST 10)
  else()
    message(FATAL_ERROR "ovrane_test_program: unknown kind ${kind}")
  endif()
  add_executable(${exe} ${ARG_SOURCES})
  ovrane_test_code(${exe})
  target_link_libraries(${exe} PRIVATE ${ARG_LINKS} ovrane_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    OVRANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    OVRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OVRANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}" ${properties})
endfunction()

# ovrane_resources(<target> <files...>)
# Files the program ships in share/ovrane (catalogs, the licence list). Built
# with <target> into the build folder's share/ovrane, where a program run from
# the build folder finds them (Platform::resourceFile), and installed to
# share/ovrane beside the installed program.
function(ovrane_resources target)
  set(outputs)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    set(out ${PROJECT_BINARY_DIR}/share/ovrane/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/ovrane
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${out}
      DEPENDS ${file}
      COMMENT "Copying ${name} to share/ovrane")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target}_resources DEPENDS ${outputs})
  add_dependencies(${target} ${target}_resources)
  install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_DATADIR}/ovrane)
endfunction()

# ovrane_collected_target(<target> <property>)
# A target that builds every target the libraries listed in the global <property>.
function(ovrane_collected_target target property)
  get_property(members GLOBAL PROPERTY ${property})
  add_custom_target(${target})
  if(members)
    add_dependencies(${target} ${members})
  endif()
endfunction()

# ovrane_test_code(<target>)
# Test code (test programs and their support libraries) is optimised lightly:
# it is most of what the build compiles, and -O1 compiles it in about two
# thirds of the time -O3 takes, while the libraries it tests keep the build
# type's optimisation.
function(ovrane_test_code target)
  target_compile_options(${target} PRIVATE -O1)
endfunction()
