# The Debian package (CPack): what it depends on, recommends and suggests, its
# description, its documentation files (copyright, changelog) and its
# debug-symbols package. Called by the root CMakeLists.txt after
# ovrane_install_program, once every target's links are known.
#
# Dependency rule: Depends holds every library the program opens, whether the
# linker names it (found by dpkg-shlibdeps) or the program opens it itself at
# run time (listed here: Qt's QML modules and platform plugins, the fonts and
# translations of the look, the runtime's OpenBLAS). Recommends holds the
# checkers' small command-line tools; a checker's tool that brings a system
# service with it (docker.io: the Docker daemon, containerd, runc) is only
# suggested.

# The Debian package that holds `file`, into `out` (empty when none does).
function(_ovrane_package_of file out)
  get_filename_component(real ${file} REALPATH)
  set(found "")
  foreach(candidate ${file} ${real})
    execute_process(COMMAND dpkg-query -S ${candidate} OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed)
      string(REGEX REPLACE "^([^:,]+).*$" "\\1" found "${owner}")
      string(STRIP "${found}" found)
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The first paragraph of the README after its two commands, wrapped at 79
# columns as Debian's descriptions are: the package's long description.
function(_ovrane_readme_paragraph out)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REGEX MATCH "```\n[^`]*```\n\n([^\n]+(\n[^\n]+)*)" ignored "${readme}")
  string(REGEX REPLACE "[ \n]+" ";" words "${CMAKE_MATCH_1}")
  set(text "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line AND length GREATER 79)
      string(APPEND text "${line}\n")
      set(line "${word}")
    elseif(line)
      string(APPEND line " ${word}")
    else()
      set(line "${word}")
    endif()
  endforeach()
  set(${out} "${text}${line}" PARENT_SCOPE)
endfunction()

# A licence text as a copyright file's paragraph body: each line indented by
# one space, empty lines as " .".
function(_ovrane_copyright_body file out)
  file(STRINGS ${file} lines ENCODING UTF-8)
  set(body "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endforeach()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

function(ovrane_package)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/ovrane)

  # Documentation files: the machine-readable copyright file (with the
  # licence of the bundled font, whose text comes with the font) and the changelog.
  # The font's licence as the npm package pretendard ships it (see OVRANE/src/look/look.cmake).
  _ovrane_copyright_body(${PROJECT_SOURCE_DIR}/scripts/npm/node_modules/pretendard/dist/LICENSE.txt
                         OVRANE_FONT_LICENSE_BODY)
  set(CPACK_PACKAGE_CONTACT "OVRANE <ovrane@download.invalid>")
  execute_process(COMMAND date -u -R -d ${OVRANE_RELEASE_DATE} OUTPUT_VARIABLE OVRANE_RELEASE_DATE_RFC2822
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(package ${PROJECT_BINARY_DIR}/package)
  configure_file(${PROJECT_SOURCE_DIR}/OVRANE/linux/copyright.in ${package}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/OVRANE/linux/changelog.in ${package}/changelog @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/OVRANE/linux/ovrane.1 ${package}/ovrane.1 @ONLY)
  # Compressed without a name or time stamp, as Debian's tools do.
  foreach(file changelog ovrane.1)
    add_custom_command(OUTPUT ${package}/${file}.gz COMMAND gzip -9nc ${package}/${file} > ${package}/${file}.gz
                       DEPENDS ${package}/${file} VERBATIM)
  endforeach()
  add_custom_target(ovrane_package_files ALL DEPENDS ${package}/changelog.gz ${package}/ovrane.1.gz)
  install(FILES ${package}/copyright ${package}/changelog.gz DESTINATION ${docdir})
  install(FILES ${package}/ovrane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The static launcher (bin/ovrane) is a position-independent program that
  # needs no library, which lintian takes for a shared library without its C library.
  if(OVRANE_STATIC_PIE)
    file(WRITE ${package}/lintian-overrides
         "# bin/ovrane is a static position-independent program, not a library.\n"
         "ovrane: shared-library-lacks-prerequisites [usr/bin/ovrane]\n")
    install(FILES ${package}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ovrane)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ovrane)
  set(CPACK_PACKAGE_VENDOR OVRANE)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Answers infrastructure-code questions on this computer")
  _ovrane_readme_paragraph(paragraph)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${paragraph}")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OVRANE_HOMEPAGE}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Stripped files; their debug information goes into ovrane-dbgsym.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  # Dependencies from the shared libraries the program and its own libraries
  # link (dpkg-shlibdeps); its own libraries lie in the package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${OVRANE_PRIVATE_LIBDIR})
  # Opened at run time, so no shared library names them: Qt's modules and
  # plugins, the look's fonts and translations (its own list,
  # OVRANE_DEB_PACKAGE_DEPENDS), and the OpenBLAS the runtime opens itself
  # (the package that holds the file it opens, OVRANE_OPENBLAS_PATH).
  set(runtime_packages
      qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls qml6-module-qtquick-layouts
      qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qtquick-dialogs
      qml6-module-qt-labs-folderlistmodel qml6-module-qtquick-shapes qt6-qpa-plugins)
  get_property(look_packages GLOBAL PROPERTY OVRANE_DEB_PACKAGE_DEPENDS)
  list(APPEND runtime_packages ${look_packages})
  get_target_property(blas_definitions ovrane_openblas_header INTERFACE_COMPILE_DEFINITIONS)
  string(REGEX MATCH "OVRANE_OPENBLAS_PATH=\"([^\"]+)\"" ignored "${blas_definitions}")
  _ovrane_package_of("${CMAKE_MATCH_1}" blas_package)
  if(NOT blas_package)
    message(FATAL_ERROR "No installed package holds the OpenBLAS the runtime opens (${CMAKE_MATCH_1}): run scripts/setup")
  endif()
  list(APPEND runtime_packages ${blas_package})
  list(REMOVE_DUPLICATES runtime_packages)
  list(JOIN runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git, awscli, gh")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "docker.io")
  include(CPack)
endfunction()
