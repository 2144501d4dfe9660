# The orbs: orb states and motion policy, the pen and the three orb drawings,
# the star field, and their Qt Quick items. Included by OVRANE/CMakeLists.txt
# before the OvraneApp library is made (adds to its sources and QML files)
# and, as orbs_targets.cmake, after it (links and tests).

ovrane_app_area(orbs)
