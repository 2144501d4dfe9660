# The first-run pages: the brand page, the prepare page with its status rows
# and the model pre-load. Included by OVRANE/CMakeLists.txt before the
# OvraneApp library is made (adds to its sources and QML files).

ovrane_app_area(firstrun)
# The folder checks ask whether the OpenBLAS the runtime opens is there.
list(APPEND app_links ovrane_openblas_header)
