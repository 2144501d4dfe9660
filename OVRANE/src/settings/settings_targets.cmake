# The settings presenters' links and tests, once OvraneApp exists.
target_link_libraries(OvraneApp PUBLIC OvraneContent nlohmann_json::nlohmann_json)
target_include_directories(OvraneApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(OVRANE_TESTS)
  add_subdirectory(tests/settings)
endif()
# The licence records shipped with the program.
ovrane_resources(OvraneApp ${CMAKE_CURRENT_SOURCE_DIR}/resources/Licenses.json)
