# The settings window, the licences window and the update checker: presenters
# here, views in qml/settings. Included by OVRANE/CMakeLists.txt before the
# OvraneApp library is made (adds to its sources, QML files, links and shipped
# files).

ovrane_app_area(settings)
list(APPEND app_links OvraneContent nlohmann_json::nlohmann_json)
# The licence records shipped with the program.
list(APPEND app_resources ${CMAKE_CURRENT_SOURCE_DIR}/resources/Licenses.json)
# The download server's host that the update check asks; empty (as long as
# there is no server) the settings window says updates are not offered yet.
set(OVRANE_UPDATE_HOST "" CACHE STRING "Host of the download server for update checks (empty: none)")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/settings/update_checker.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS OVRANE_UPDATE_HOST="${OVRANE_UPDATE_HOST}")
