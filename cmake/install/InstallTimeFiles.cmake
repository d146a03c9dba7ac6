# Runs inside cmake --install (and cpack): writes the pkg-config files and the service units with
# the prefix of this install and installs them. Given RECVDEV_TEMPLATE_DIR, RECVDEV_STAGING_DIR,
# RECVDEV_VERSION and the RECVDEV_*DIR directories below the prefix.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(version "${RECVDEV_VERSION}")
set(libdir "${prefix}/${RECVDEV_LIBDIR}")
set(includedir "${prefix}/${RECVDEV_INCLUDEDIR}")
set(bindir "${prefix}/${RECVDEV_BINDIR}")
# A directory of this install's own: several installs from one build may run at once.
string(RANDOM LENGTH 12 run)
set(RECVDEV_STAGING_DIR "${RECVDEV_STAGING_DIR}/${run}")
file(MAKE_DIRECTORY "${RECVDEV_STAGING_DIR}")

foreach(name recvdev pagestack)
  configure_file("${RECVDEV_TEMPLATE_DIR}/${name}.pc.in" "${RECVDEV_STAGING_DIR}/${name}.pc" @ONLY)
  file(INSTALL "${RECVDEV_STAGING_DIR}/${name}.pc" DESTINATION "${libdir}/pkgconfig")
endforeach()

# rxmon@.service runs one configured receiver (instance = its configuration's name);
# rxmon.service is the same for the configuration named "rxmon".
foreach(unit "rxmon@" "rxmon")
  if(unit STREQUAL "rxmon@")
    set(instance "%i")
  else()
    set(instance "rxmon")
  endif()
  configure_file("${RECVDEV_TEMPLATE_DIR}/rxmon.service.in" "${RECVDEV_STAGING_DIR}/${unit}.service" @ONLY)
  file(INSTALL "${RECVDEV_STAGING_DIR}/${unit}.service" DESTINATION "${prefix}/lib/systemd/system")
endforeach()
file(REMOVE_RECURSE "${RECVDEV_STAGING_DIR}")
