# How the program is installed and packaged: the program, every shared library
# of this project that it links (found by walking its link closure, so the
# install list cannot drift from the link list), the shipped files of
# share/ovrane (see ovrane_resources), the desktop entry, icon and AppStream
# metainfo, and a Debian package made by CPack.
#
# Layout under the prefix: bin/ovrane, lib/ovrane/libOvrane*.so (private to the
# program, found through relative RPATHs), libexec/ovrane/ (helper programs the
# libraries start, listed in the global property OVRANE_HELPER_PROGRAMS),
# share/ovrane/..., share/applications, share/icons, share/metainfo.

# The targets that `target` links, directly or through other targets.
function(_ovrane_link_closure target out)
  set(seen ${${out}})
  set(libs)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(more ${target} ${property})
    if(more)
      list(APPEND libs ${more})
    endif()
  endforeach()
  foreach(lib ${libs})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(imported ${lib} IMPORTED)
    if(NOT imported)
      _ovrane_link_closure(${lib} seen)
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# ovrane_install_program(<target>): installs the program with the project's
# shared libraries it links.
function(ovrane_install_program target)
  set(closure)
  _ovrane_link_closure(${target} closure)
  set(shared)
  foreach(lib ${closure})
    get_target_property(imported ${lib} IMPORTED)
    get_target_property(type ${lib} TYPE)
    if(NOT imported AND type STREQUAL "SHARED_LIBRARY")
      list(APPEND shared ${lib})
    endif()
  endforeach()
  set(libdir ${CMAKE_INSTALL_LIBDIR}/ovrane)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${libdir}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(shared)
    set_target_properties(${shared} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${shared} LIBRARY DESTINATION ${libdir} NAMELINK_SKIP)
  endif()
  get_property(helpers GLOBAL PROPERTY OVRANE_HELPER_PROGRAMS)
  if(helpers)
    install(TARGETS ${helpers} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ovrane)
  endif()
  string(REPLACE ";" " " listed "${shared} ${helpers}")
  message(STATUS "Installed with ${target}: ${listed}")
endfunction()
