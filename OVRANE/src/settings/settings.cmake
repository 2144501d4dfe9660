# The settings window, the licences window and the update checker: presenters
# here, views in qml/settings. Included by OVRANE/CMakeLists.txt before the
# OvraneApp library is made and, as settings_targets.cmake, after it.

ovrane_app_area(settings)
