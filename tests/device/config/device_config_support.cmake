# The configuration tests' stand-in for the client's "cvnprefs.dll". It is
# built into a directory of its own, so only a test that points
# WINPLAT_LIBRARY_PATH there finds it.
add_library(cvnprefs_stub SHARED ${CMAKE_CURRENT_LIST_DIR}/cvnprefs_stub.cpp)
set_target_properties(cvnprefs_stub PROPERTIES
  OUTPUT_NAME cvnprefs
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/cvnprefs)
add_dependencies(device_config_tests cvnprefs_stub)
target_compile_definitions(device_config_tests PRIVATE
  CVNPREFS_STUB_DIR="${CMAKE_CURRENT_BINARY_DIR}/cvnprefs")
target_compile_definitions(device_config_tests PRIVATE
  RECVDEV_SAMPLE_REGISTRY="${PROJECT_SOURCE_DIR}/samples/receiver.reg")
