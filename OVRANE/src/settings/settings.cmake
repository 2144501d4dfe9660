# The settings window, the licences window and the update checker: presenters
# here, views in qml/settings. Included by OVRANE/CMakeLists.txt before the
# OvraneApp library is made and, as settings_targets.cmake, after it.

file(GLOB settings_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
file(GLOB settings_qml RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qml/settings/*.qml)
foreach(file ${settings_qml})
  get_filename_component(name ${file} NAME)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()
list(APPEND app_sources ${settings_sources})
list(APPEND app_qml ${settings_qml})
