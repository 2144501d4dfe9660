# The main window: conversation pane, sidebar, composer, workspace and tool
# views with their presenters, the menu commands and the placeholder windows.
# Included by OVRANE/CMakeLists.txt before the OvraneApp library is made (adds
# to its sources, QML files and links).

ovrane_app_area(window)
list(APPEND app_links OvraneChecks)
