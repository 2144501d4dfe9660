# The orbs: orb states and motion policy, the pen and the three orb drawings,
# the star field, and their Qt Quick items. Included by OVRANE/CMakeLists.txt
# before the OvraneApp library is made (adds to its sources and QML files)
# and, as orbs_targets.cmake, after it (links and tests).

file(GLOB orbs_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
file(GLOB orbs_qml RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qml/orbs/*.qml)
foreach(file ${orbs_qml})
  get_filename_component(name ${file} NAME)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()
list(APPEND app_sources ${orbs_sources})
list(APPEND app_qml ${orbs_qml})
