# The programs' install rules and the Debian packages (cpack -G DEB in the
# build folder, or scripts/test-packages):
#   korvo             the window, the device emulator (devsim), korvo-ledger and
#                     korvo-cli where they are built
#   libmivex(-dev)    the thread library, and what building against it needs
#   libtqdevlink(-dev) the device SDK, and what building against it needs
# The libraries' own rules are beside them (basiclib/cmake/MivexInstall.cmake,
# platform/tqdevlink/cmake/TQDevLinkInstall.cmake).
include(GNUInstallDirs)

foreach(program korvo devsim_program korvo_ledger_program korvo_cli_program)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvo)
    endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvo)
set(CPACK_PACKAGE_VENDOR "Korvo")
set(CPACK_PACKAGE_CONTACT "Korvo developers <korvo@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL korvo libmivex libmivex-dev libtqdevlink libtqdevlink-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)

# Dependencies on system libraries come from dpkg-shlibdeps; those between
# our own packages are stated here, at exactly this version, since the
# packages are built and shipped together.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_KORVO_PACKAGE_NAME korvo)
set(CPACK_COMPONENT_KORVO_DESCRIPTION
    "Factory tool that writes MAC addresses and serial numbers into network video devices\n"
    "Korvo writes MAC addresses and serial numbers into IP cameras and video recorders\n"
    "over their web interface or their device SDK, one device at a time in a window or a\n"
    "whole rack at once with korvo-cli. The package also holds devsim, an emulator of\n"
    "such devices for tests and training.")
# korvo-ledger serve hands out Debian's Chart.js, read at run time (tools/korvo-ledger/LineServer.cpp).
set(CPACK_DEBIAN_KORVO_PACKAGE_DEPENDS "libmivex ${exact}, libtqdevlink ${exact}, libjs-chart.js")
set(CPACK_DEBIAN_KORVO_PACKAGE_SECTION net)

set(CPACK_DEBIAN_LIBMIVEX_PACKAGE_NAME libmivex)
set(CPACK_COMPONENT_LIBMIVEX_DESCRIPTION "Mivex thread library\n"
    "Threads, mutexes, read-write locks, events, semaphores, a thread pool and\n"
    "reference-counted objects.")
set(CPACK_DEBIAN_LIBMIVEX_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_LIBMIVEX-DEV_PACKAGE_NAME libmivex-dev)
set(CPACK_COMPONENT_LIBMIVEX-DEV_DESCRIPTION "Mivex thread library (development files)\n"
    "Headers, CMake package (find_package(Mivex)) and pkg-config file of Mivex.")
set(CPACK_DEBIAN_LIBMIVEX-DEV_PACKAGE_DEPENDS "libmivex ${exact}")
set(CPACK_DEBIAN_LIBMIVEX-DEV_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_LIBTQDEVLINK_PACKAGE_NAME libtqdevlink)
set(CPACK_COMPONENT_LIBTQDEVLINK_DESCRIPTION "TQDevLink device SDK\n"
    "C library that logs in to network video devices and reads and writes their\n"
    "network settings, P2P settings and device information, and shows their video.")
set(CPACK_DEBIAN_LIBTQDEVLINK_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_LIBTQDEVLINK-DEV_PACKAGE_NAME libtqdevlink-dev)
set(CPACK_COMPONENT_LIBTQDEVLINK-DEV_DESCRIPTION "TQDevLink device SDK (development files)\n"
    "Header, CMake package (find_package(TQDevLink)) and pkg-config file of TQDevLink.")
set(CPACK_DEBIAN_LIBTQDEVLINK-DEV_PACKAGE_DEPENDS "libtqdevlink ${exact}")
set(CPACK_DEBIAN_LIBTQDEVLINK-DEV_PACKAGE_SECTION libdevel)

# dpkg-shlibdeps finds our own libraries in the build tree; the dependencies
# on them are the ones stated above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/basiclib ${CMAKE_BINARY_DIR}/platform/tqdevlink)

include(CPack)
