# Answer presentation: the turn view, code blocks with their badge and copy
# guard, and the inspector pane. Included by OVRANE/CMakeLists.txt before the
# OvraneApp library is made (adds to its sources and QML files) and, as
# answer_targets.cmake, after it (tests).

file(GLOB answer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
file(GLOB answer_qml RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qml/answer/*.qml)
foreach(file ${answer_qml})
  get_filename_component(name ${file} NAME)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()
list(APPEND app_sources ${answer_sources})
list(APPEND app_qml ${answer_qml})
