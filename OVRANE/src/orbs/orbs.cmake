# The orbs: orb states and motion policy, the pen and the three orb drawings,
# the star field, their Qt Quick items and the orb mark. Included by
# OVRANE/CMakeLists.txt.

ovrane_app_area(orbs TARGET OvraneAppOrbs URI Ovrane.Orbs AREAS core look)
