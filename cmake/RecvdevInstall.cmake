# Installing the driver set under a prefix (cmake --install BUILD [--prefix DIR]) and packaging it
# as a .deb (cpack in the build directory). Everything lands in the usual GNUInstallDirs places.

install(TARGETS winplat pagestack recvdev winplat_web LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The installer libraries and the detection bridge, which rxsetup and setup load by name from ../lib.
foreach(library rxclass rxsetup_installer rxpages probe32 probe16)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
install(TARGETS ${RECVDEV_INSTALLED_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers: the client interface and the stack's interface, and of the platform only what
# they include: basic_types.h (all a C client of recvdev.h needs), message_loop.h (the message
# loop every client runs) and types.h (for C++ clients and pagestack.h).
install(FILES ${PROJECT_SOURCE_DIR}/device/include/recvdev/recvdev.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/recvdev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/stack/include/pagestack DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/platform/include/winplat/basic_types.h
              ${PROJECT_SOURCE_DIR}/platform/include/winplat/message_loop.h
              ${PROJECT_SOURCE_DIR}/platform/include/winplat/types.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/winplat)

# Man pages.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(man_pages "")
foreach(tool ${RECVDEV_INSTALLED_TOOLS})
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/install/help_to_man.py
            $<TARGET_FILE:${tool}> ${tool} ${PROJECT_VERSION} ${page}
    DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/cmake/install/help_to_man.py
    COMMENT "Man page of ${tool} from its --help"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
add_dependencies(man_pages recvdev)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Documentation and the samples it refers to.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/samples)

# Files that name installed paths (pkg-config files, service units) are written at install time,
# so that they hold the prefix the install really uses (--prefix, or /usr in the package).
install(CODE "
  set(RECVDEV_TEMPLATE_DIR \"${PROJECT_SOURCE_DIR}/cmake/install\")
  set(RECVDEV_STAGING_DIR \"${CMAKE_BINARY_DIR}/install-files\")
  set(RECVDEV_VERSION \"${PROJECT_VERSION}\")
  set(RECVDEV_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(RECVDEV_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(RECVDEV_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install/InstallTimeFiles.cmake\")
")

# cpack: one Debian package with all of it, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME recvdev)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver set for a serial FLEX paging receiver")
set(CPACK_PACKAGE_CONTACT "Receiver driver set maintainers <recvdev@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The device module (librecvdev), the paging protocol stack (libpagestack) and the platform\nlayer (libwinplat) with their headers and pkg-config files, the receiver emulator and the\ntools (rxmon, rxemu, pagedecode, pktgen, pktdump, rxreg, rxdetect, rxsetup), and service units that\nrun rxmon for a configured receiver with its MQTT gateway.")
# Without the debug information of the build.
set(CPACK_STRIP_FILES TRUE)
include(CPack)
