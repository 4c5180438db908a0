# Installs TQDevLink for outside projects (find_package(TQDevLink) ->
# TQDevLink::tqdevlink, pkg-config "tqdevlink"), in the Debian packages
# libtqdevlink and libtqdevlink-dev. Its one public header is the C API.
korvo_install_library(
    TARGET tqdevlink PACKAGE TQDevLink
    RUNTIME_COMPONENT libtqdevlink DEV_COMPONENT libtqdevlink-dev
    HEADERS_BASE ${CMAKE_CURRENT_SOURCE_DIR}/include HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include/TQDevLink.h
    HEADERS_DESTINATION .
    INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/include INTERFACE_TARGETS tqdevlink_headers
    DESCRIPTION "TQDevLink device SDK: login, network settings, P2P, device information and preview of network video devices")
