# Answer presentation: the turn view, code blocks with their badge and copy
# guard, and the inspector pane. Included by OVRANE/CMakeLists.txt before the
# OvraneApp library is made (adds to its sources and QML files).

ovrane_app_area(answer)
