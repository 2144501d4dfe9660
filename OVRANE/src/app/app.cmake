# The program: its start (main.cpp), the process-wide parts (log file, signals,
# one instance per session, the command line), the main window that holds every
# area's views, and the hooks of the application's own tests. Its QML module
# "Ovrane" imports every area's module, so `import Ovrane` reaches all views.
# Included by OVRANE/CMakeLists.txt.

set(app_uris)
foreach(area ${app_areas})
  string(TOUPPER ${area} upper)
  list(APPEND app_uris ${OVRANE_APP_${upper}_URI})
endforeach()
ovrane_app_area(app TARGET OvraneApp URI Ovrane AREAS ${app_areas} IMPORTS ${app_uris})
# Every area's QML plugin, so that a program linking the application has all
# its modules.
foreach(target ${app_area_targets})
  if(NOT target STREQUAL OvraneApp)
    target_link_libraries(OvraneApp PUBLIC ${target}plugin)
  endif()
endforeach()

if(OVRANE_ASAN)
  # Whole allocation stacks in every program with the application linked in,
  # so that leak reports from inside Qt name their Qt function.
  target_sources(OvraneApp INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src/app/sanitizer_stacks.cpp)
endif()

qt_add_executable(ovrane ${CMAKE_CURRENT_SOURCE_DIR}/src/app/main.cpp)
target_link_libraries(ovrane PRIVATE OvraneApp OvraneAppplugin)
