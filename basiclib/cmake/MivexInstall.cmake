# Installs Mivex for outside projects (find_package(Mivex) -> Mivex::mivex,
# pkg-config "mivex"), in the Debian packages libmivex and libmivex-dev.
#
# The public headers are mivex/mivex.h and every header it reaches through
# quoted includes: the library's private headers are not reached from it, so
# they are never installed, and a public header added to mivex.h needs no
# change here.
set(mivexHeaders)
set(pending ${CMAKE_CURRENT_SOURCE_DIR}/src/mivex/mivex.h)
while(pending)
    list(POP_FRONT pending header)
    get_filename_component(header ${header} ABSOLUTE)
    if(header IN_LIST mivexHeaders OR NOT EXISTS ${header})
        continue()
    endif()
    list(APPEND mivexHeaders ${header})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    get_filename_component(headerDir ${header} DIRECTORY)
    file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
        list(APPEND pending ${headerDir}/${included})
    endforeach()
endwhile()

korvo_install_library(
    TARGET mivex PACKAGE Mivex
    RUNTIME_COMPONENT libmivex DEV_COMPONENT libmivex-dev
    HEADERS_BASE ${CMAKE_CURRENT_SOURCE_DIR}/src/mivex HEADERS ${mivexHeaders} HEADERS_DESTINATION mivex
    INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src
    DESCRIPTION "Mivex thread library: threads, locks, events, thread pool, reference-counted objects"
    DEPENDENCY Threads PKGCONFIG_LIBS_PRIVATE "-pthread")
