# The orbs: orb states and motion policy, the pen and the three orb drawings,
# the star field, and their Qt Quick items. Included by OVRANE/CMakeLists.txt
# before the OvraneApp library is made (adds to its sources and QML files).

ovrane_app_area(orbs)
