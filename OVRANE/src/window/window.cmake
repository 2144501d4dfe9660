# The main window: conversation pane, sidebar, composer, workspace and tool
# views with their presenters, the menu commands and the placeholder windows.
# Included by OVRANE/CMakeLists.txt before the OvraneApp library is made (adds
# to its sources and QML files) and, as window_targets.cmake, after it.

ovrane_app_area(window)
