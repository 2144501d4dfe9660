# The download card: the Qt face of the content installer and the card's
# texts here, the view in qml/download. Included by OVRANE/CMakeLists.txt before
# the OvraneApp library is made and, as download_targets.cmake, after it.

ovrane_app_area(download)
