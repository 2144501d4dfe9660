# The first-run pages: the brand page, the prepare page with its status rows
# and the model pre-load. Included by OVRANE/CMakeLists.txt.

# The folder checks ask whether the OpenBLAS the runtime opens is there.
ovrane_app_area(firstrun TARGET OvraneAppFirstRun URI Ovrane.FirstRun AREAS core look orbs download
                LINKS ovrane_openblas_header)
