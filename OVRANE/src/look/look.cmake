# The look: colour and text-style tokens, theme, application font, symbols and
# the primary button, the focus ring and the form layout. Included by
# OVRANE/CMakeLists.txt, with the application font's copy, installation and the
# fonts' Debian packages.

pkg_check_modules(Fontconfig REQUIRED IMPORTED_TARGET fontconfig)

# The application font and its licence, from the npm package pretendard
# (scripts/setup installs it), copied into share/ovrane of the build folder:
# beside-the-program lookup finds it there for ovrane, and the build folder is
# the fallback for tools and tests.
set(look_font_source ${PROJECT_SOURCE_DIR}/scripts/npm/node_modules/pretendard/dist/public/variable/PretendardVariable.ttf)
set(look_font_licence ${PROJECT_SOURCE_DIR}/scripts/npm/node_modules/pretendard/dist/LICENSE.txt)
set(look_resources ${CMAKE_BINARY_DIR}/share/ovrane)
if(NOT EXISTS ${look_font_source})
  message(FATAL_ERROR "The application font is missing (${look_font_source}): run scripts/setup")
endif()
add_custom_command(
  OUTPUT ${look_resources}/PretendardVariable.ttf ${look_resources}/Pretendard-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${look_resources}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${look_font_source} ${look_resources}/PretendardVariable.ttf
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${look_font_licence} ${look_resources}/Pretendard-LICENSE.txt
  DEPENDS ${look_font_source} ${look_font_licence}
  COMMENT "Copying the application font")
# Listed as sources so that building the library brings the files along.
ovrane_app_area(look TARGET OvraneAppLook URI Ovrane.Look AREAS core
                LINKS Qt6::DBus PkgConfig::Fontconfig
                SOURCES ${look_resources}/PretendardVariable.ttf ${look_resources}/Pretendard-LICENSE.txt)
install(FILES ${look_resources}/PretendardVariable.ttf ${look_resources}/Pretendard-LICENSE.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ovrane)
# Debian packages the installed program takes its fonts and Qt's Korean texts
# from (the package build reads this list into its dependencies): the code
# font and its fallback, the Korean fallback, colour emoji, Qt's translations.
set_property(GLOBAL APPEND PROPERTY OVRANE_DEB_PACKAGE_DEPENDS
             fonts-naver-d2coding fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji qt6-translations-l10n)
