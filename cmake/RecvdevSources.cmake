# recvdev_add_sources(): appends every .cpp file of the calling directory to
# RECVDEV_SOURCES in the parent scope, for the device module's subsystems.
macro(recvdev_add_sources)
  file(GLOB _recvdev_dir_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND RECVDEV_SOURCES ${_recvdev_dir_sources})
  set(RECVDEV_SOURCES ${RECVDEV_SOURCES} PARENT_SCOPE)
endmacro()
