# The main window's parts: conversation pane, sidebar, composer, workspace and
# tool views with their presenters, the menu commands and the placeholder
# windows (the window itself is the app's). Included by OVRANE/CMakeLists.txt.

ovrane_app_area(window TARGET OvraneAppWindow URI Ovrane.Window AREAS core look orbs answer
                LINKS OvraneChecks)
