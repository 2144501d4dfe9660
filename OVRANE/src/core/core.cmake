# The state and services every view binds to: the stored settings, the
# conversation store with its turns and answer runs, the engine services, the
# application object that chooses the answer engine, and the Qt face of the
# content installer. Included by OVRANE/CMakeLists.txt.

ovrane_app_area(core TARGET OvraneAppCore URI Ovrane.Core
                LINKS Qt6::DBus OvraneContent)
# The program's version: shown in the settings window and compared with the update note.
target_compile_definitions(OvraneAppCore PUBLIC OVRANE_VERSION="${PROJECT_VERSION}")
