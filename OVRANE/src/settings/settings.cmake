# The settings window, the licences window and the update checker: presenters
# here, views in qml/settings. Included by OVRANE/CMakeLists.txt, with the
# files the area ships.

ovrane_app_area(settings TARGET OvraneAppSettings URI Ovrane.Settings
                AREAS core look orbs download firstrun answer window
                LINKS OvraneContent nlohmann_json::nlohmann_json)
# The licence records shipped with the program (share/ovrane).
ovrane_resources(OvraneAppSettings ${CMAKE_CURRENT_SOURCE_DIR}/resources/Licenses.json)
# The download server's host that the update check asks; empty (as long as
# there is no server) the settings window says updates are not offered yet.
set(OVRANE_UPDATE_HOST "" CACHE STRING "Host of the download server for update checks (empty: none)")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/settings/update_checker.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS OVRANE_UPDATE_HOST="${OVRANE_UPDATE_HOST}")
# GCC 12 reports a false out-of-bounds copy in std::string inlined here once
# the precompiled header is in, which warnings-as-errors would stop.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/settings/licences.cpp
                            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
