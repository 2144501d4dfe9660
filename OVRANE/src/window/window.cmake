# The main window: conversation pane, sidebar, composer, workspace and tool
# views with their presenters, the menu commands and the placeholder windows.
# Included by OVRANE/CMakeLists.txt before the OvraneApp library is made (adds
# to its sources and QML files) and, as window_targets.cmake, after it.

file(GLOB window_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
file(GLOB window_qml RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qml/window/*.qml)
foreach(file ${window_qml})
  get_filename_component(name ${file} NAME)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()
list(APPEND app_sources ${window_sources})
list(APPEND app_qml ${window_qml})
