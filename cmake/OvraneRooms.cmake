# ovrane_room(<library> <room> <target_link_libraries arguments...>)
# One room of a library folder, for a library with several jobs: the sources of
# src/<room>/ as the object library <library>_<room>, which names the rooms and
# libraries it builds on (the arguments after the room are target_link_libraries'
# own). The folder's include/ is public and its src/ private, so a source
# includes another room's private header by its room ("text/best_first.h").
# Each room joins the caller's list <library>_rooms, which the one library
# others link is made of.
function(ovrane_room library room)
  set(target ${library}_${room})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${room}/*.cpp)
  add_library(${target} OBJECT ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} ${ARGN})
  set(${library}_rooms ${${library}_rooms} ${target} PARENT_SCOPE)
endfunction()
