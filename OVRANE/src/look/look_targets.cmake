# The look's links and tests, once OvraneApp exists (see look.cmake).
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
pkg_check_modules(Fontconfig REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(OvraneApp PUBLIC Qt6::DBus PkgConfig::Fontconfig)
# The QML type registration includes the look's headers by their bare names.
target_include_directories(OvraneApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# Debian packages the installed program takes its fonts and Qt's Korean texts
# from (the package build reads this list into its dependencies): the code
# font and its fallback, the Korean fallback, colour emoji, Qt's translations.
set_property(GLOBAL APPEND PROPERTY OVRANE_DEB_PACKAGE_DEPENDS
             fonts-naver-d2coding fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji qt6-translations-l10n)
install(FILES ${look_resources}/PretendardVariable.ttf ${look_resources}/Pretendard-LICENSE.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ovrane)
if(OVRANE_TESTS)
  add_subdirectory(tests/look)
endif()
