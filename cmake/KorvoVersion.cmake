# korvo::version: the header <korvo/version/Version.h> with KORVO_VERSION, made from
# the project's version so that programs print what the packages carry.
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/Version.h.in
               ${CMAKE_BINARY_DIR}/generated/korvo/version/Version.h @ONLY)
add_library(korvo_version INTERFACE)
add_library(korvo::version ALIAS korvo_version)
target_include_directories(korvo_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
