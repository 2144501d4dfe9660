# How the program is installed and packaged: the program, every shared library
# of this project that it links (found by walking its link closure, so the
# install list cannot drift from the link list), the shipped files of
# share/ovrane (see ovrane_resources), the desktop entry, icon and AppStream
# metainfo, and a Debian package made by CPack.
#
# Layout under the prefix: bin/ovrane, lib/<multiarch>/ovrane/libOvrane*.so
# (private to the program, found through relative RPATHs; under the multiarch
# folder, so that the package has no ldconfig to run for them), libexec/ovrane/ (helper programs the
# libraries start, listed in the global property OVRANE_HELPER_PROGRAMS),
# share/ovrane/..., share/applications, share/icons, share/metainfo. With a
# launcher (the target named by the global property OVRANE_PROGRAM_LAUNCHER),
# bin/ovrane is the launcher and the program is libexec/ovrane/ovrane.

# The program's own shared libraries, relative to the prefix.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(OVRANE_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/ovrane)
else()
  set(OVRANE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ovrane)
endif()

# The address the package and the AppStream metainfo name as the program's
# home: the download server's (a reserved name, as long as there is no server).
set(OVRANE_HOMEPAGE "https://download.invalid/")

# ovrane_release_hardening(): the hardening Debian gives its packages
# (dpkg-buildflags with hardening=+all: fortified C library calls, a strong
# stack protector, format checks, read-only relocations bound at load), for
# every target made after the call in a Release build, and debug information
# for the installed files (see ovrane_install_program). Sanitizer and fuzzing
# builds have their own instrumentation and go without.
option(OVRANE_HARDENING "Release builds with Debian's hardening flags and debug information for the package" ON)
function(ovrane_release_hardening)
  if(NOT OVRANE_HARDENING OR NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR OVRANE_TSAN OR OVRANE_FUZZ)
    return()
  endif()
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endfunction()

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
  # Debug information for what is installed, which the package moves into
  # its debug-symbols package (the installed files are stripped).
  get_property(helpers GLOBAL PROPERTY OVRANE_HELPER_PROGRAMS)
  get_property(launcher GLOBAL PROPERTY OVRANE_PROGRAM_LAUNCHER)
  foreach(lib ${target} ${closure} ${helpers} ${launcher})
    if(NOT OVRANE_HARDENING OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
      break()
    endif()
    get_target_property(imported ${lib} IMPORTED)
    get_target_property(type ${lib} TYPE)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      set_property(TARGET ${lib} APPEND PROPERTY COMPILE_OPTIONS -g)
    endif()
  endforeach()
  set(libdir ${OVRANE_PRIVATE_LIBDIR})
  if(launcher)
    set(programdir ${CMAKE_INSTALL_LIBEXECDIR}/ovrane)
    install(TARGETS ${launcher} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    set(programdir ${CMAKE_INSTALL_BINDIR})
  endif()
  file(RELATIVE_PATH up /prefix/${programdir} /prefix/${libdir})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${up}")
  install(TARGETS ${target} RUNTIME DESTINATION ${programdir})
  if(shared)
    set_target_properties(${shared} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${shared} LIBRARY DESTINATION ${libdir} NAMELINK_SKIP)
  endif()
  if(helpers)
    install(TARGETS ${helpers} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ovrane)
  endif()
  string(REPLACE ";" " " listed "${launcher} ${shared} ${helpers}")
  message(STATUS "Installed with ${target}: ${listed}")
endfunction()
