# korvo_install_library(): installs one of our shared libraries for outside
# projects: the library (runtime component), and in the development component
# its link name, its public headers, a CMake package <Package>Config.cmake
# whose imported target is <Package>::<target>, and a pkg-config file.
#
#   korvo_install_library(
#       TARGET mivex PACKAGE Mivex
#       RUNTIME_COMPONENT libmivex DEV_COMPONENT libmivex-dev
#       HEADERS_BASE <dir> HEADERS <files...> HEADERS_DESTINATION <dir below include/>
#       INCLUDE_DIR <dir the build tree includes from>
#       [INTERFACE_TARGETS <header-only targets the library links publicly>]
#       DESCRIPTION "..." [DEPENDENCY Threads] [PKGCONFIG_LIBS_PRIVATE "-pthread"])
#
# The headers keep their places below HEADERS_BASE; the build tree's
# include directory is replaced by the installed one for importers, also in
# the INTERFACE_TARGETS, which go into the same package.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(korvo_install_library)
    cmake_parse_arguments(ARG ""
        "TARGET;PACKAGE;RUNTIME_COMPONENT;DEV_COMPONENT;HEADERS_BASE;HEADERS_DESTINATION;INCLUDE_DIR;DESCRIPTION;DEPENDENCY;PKGCONFIG_LIBS_PRIVATE"
        "HEADERS;INTERFACE_TARGETS" ${ARGN})
    set(cmakeDir ${CMAKE_INSTALL_LIBDIR}/cmake/${ARG_PACKAGE})

    # Importers find the headers where they are installed, never in our tree.
    foreach(target IN ITEMS ${ARG_TARGET} ${ARG_INTERFACE_TARGETS})
        set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
            $<BUILD_INTERFACE:${ARG_INCLUDE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    endforeach()

    # RUNTIME and ARCHIVE are a Windows build's DLL and import library.
    install(TARGETS ${ARG_TARGET} ${ARG_INTERFACE_TARGETS} EXPORT ${ARG_PACKAGE}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT ${ARG_RUNTIME_COMPONENT}
            NAMELINK_COMPONENT ${ARG_DEV_COMPONENT}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${ARG_RUNTIME_COMPONENT}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${ARG_DEV_COMPONENT})
    foreach(header IN LISTS ARG_HEADERS)
        file(RELATIVE_PATH relative ${ARG_HEADERS_BASE} ${header})
        get_filename_component(subdir ${relative} DIRECTORY)
        install(FILES ${header}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_HEADERS_DESTINATION}/${subdir}
            COMPONENT ${ARG_DEV_COMPONENT})
    endforeach()

    install(EXPORT ${ARG_PACKAGE}Targets NAMESPACE ${ARG_PACKAGE}:: DESTINATION ${cmakeDir}
        COMPONENT ${ARG_DEV_COMPONENT})
    set(KORVO_PACKAGE ${ARG_PACKAGE})
    set(KORVO_PACKAGE_DEPENDENCY ${ARG_DEPENDENCY})
    configure_package_config_file(${KORVO_CMAKE_DIR}/templates/PackageConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}Config.cmake INSTALL_DESTINATION ${cmakeDir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}ConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}Config.cmake
                  ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}ConfigVersion.cmake
        DESTINATION ${cmakeDir} COMPONENT ${ARG_DEV_COMPONENT})

    # pkg-config: paths relative to the .pc file, so that the files work
    # wherever the tree is installed (a package, or a --prefix of one's own).
    set(KORVO_PC_NAME ${ARG_PACKAGE})
    set(KORVO_PC_DESCRIPTION ${ARG_DESCRIPTION})
    set(KORVO_PC_LIB ${ARG_TARGET})
    set(KORVO_PC_LIBS_PRIVATE ${ARG_PKGCONFIG_LIBS_PRIVATE})
    file(RELATIVE_PATH KORVO_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" KORVO_PC_TO_PREFIX "${KORVO_PC_TO_PREFIX}")
    configure_file(${KORVO_CMAKE_DIR}/templates/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${ARG_DEV_COMPONENT})
endfunction()
