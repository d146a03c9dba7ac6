# The shell area hears the system's suspend and resume notices through sd-bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WINPLAT_LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
list(APPEND WINPLAT_LINK_LIBS PkgConfig::WINPLAT_LIBSYSTEMD)
