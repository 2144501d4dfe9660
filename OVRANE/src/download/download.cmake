# The download card: the Qt face of the content installer and the card's
# texts here, the view in qml/download. Included by OVRANE/CMakeLists.txt before
# the OvraneApp library is made (adds to its sources, QML files and links).

ovrane_app_area(download)
list(APPEND app_links OvraneContent)
