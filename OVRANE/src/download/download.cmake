# The download card: the card's presenter and texts here, the view in
# qml/download (the content installer's Qt face is core's). Included by
# OVRANE/CMakeLists.txt.

ovrane_app_area(download TARGET OvraneAppDownload URI Ovrane.Download AREAS core look)
