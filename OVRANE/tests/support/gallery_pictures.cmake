# A test program that takes pictures through the view gallery (OVRANE/testing):
# it learns the gallery program's path, its fixture folder (`gallery/` beside
# it) and where to keep the pictures (build/artifacts/AREA), and the gallery is
# built before it.
function(ovrane_gallery_pictures target area)
  string(TOUPPER ${area} upper)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_compile_definitions(${target} PRIVATE
    OVRANE_GALLERY="$<TARGET_FILE:ovrane_test_gallery>"
    OVRANE_${upper}_GALLERY_DIR="${CMAKE_CURRENT_SOURCE_DIR}/gallery"
    OVRANE_${upper}_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts/${area}")
  add_dependencies(${target} ovrane_test_gallery)
endfunction()
