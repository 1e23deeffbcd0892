# The Wayland protocols GTK 3 does not speak for us (asking for attention without a token of
# our own, keeping the screen awake), as client code made from the system's protocol files.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_PROTOCOLS_DIR OR NOT WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner are needed (scripts/setup.sh installs them)")
endif()
set(KESA_WAYLAND_DIR ${CMAKE_BINARY_DIR}/generated/wayland)
file(MAKE_DIRECTORY ${KESA_WAYLAND_DIR})
set(KESA_WAYLAND_SOURCES)
foreach(protocol IN ITEMS staging/xdg-activation/xdg-activation-v1 unstable/idle-inhibit/idle-inhibit-unstable-v1)
  get_filename_component(name ${protocol} NAME)
  set(xml ${WAYLAND_PROTOCOLS_DIR}/${protocol}.xml)
  add_custom_command(
    OUTPUT ${KESA_WAYLAND_DIR}/${name}-client-protocol.h ${KESA_WAYLAND_DIR}/${name}-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${KESA_WAYLAND_DIR}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${KESA_WAYLAND_DIR}/${name}-protocol.c
    DEPENDS ${xml} VERBATIM)
  list(APPEND KESA_WAYLAND_SOURCES ${KESA_WAYLAND_DIR}/${name}-client-protocol.h ${KESA_WAYLAND_DIR}/${name}-protocol.c)
endforeach()
add_library(kesa_wayland_protocols STATIC ${KESA_WAYLAND_SOURCES})
set_target_properties(kesa_wayland_protocols PROPERTIES LINKER_LANGUAGE C POSITION_INDEPENDENT_CODE ON)
target_include_directories(kesa_wayland_protocols PUBLIC ${KESA_WAYLAND_DIR})
target_link_libraries(kesa_wayland_protocols PUBLIC PkgConfig::WAYLAND)
target_link_libraries(kesa_shell_gtk PRIVATE kesa_wayland_protocols)
