# Answer presentation: the turn view, code blocks with their badge and copy
# guard, the inspector pane and a question's workspace line. Included by
# OVRANE/CMakeLists.txt.

ovrane_app_area(answer TARGET OvraneAppAnswer URI Ovrane.Answer AREAS core look orbs)
