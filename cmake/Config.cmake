# Build-time configuration: the site origin and what derives from it, the demo site's
# certificate for demo/test builds, and the files built into the executable.
if(NOT KESA_SITE_ORIGIN MATCHES "^https://([A-Za-z0-9.-]+)(:[0-9]+)?$")
  message(FATAL_ERROR "KESA_SITE_ORIGIN must be https://host[:port] without a trailing slash, not '${KESA_SITE_ORIGIN}'")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" KESA_SITE_HOST)
string(REPLACE "." ";" _labels "${KESA_SITE_HOST}")
list(REVERSE _labels)
list(JOIN _labels "." KESA_APP_ID)
string(APPEND KESA_APP_ID ".desktop")

if(NOT KESA_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "KESA_VERSION must be three numbers with dots, not '${KESA_VERSION}'")
endif()

set(KESA_DEMO_CERT_PEM "")
if(KESA_DEMO_CERT)
  include("${CMAKE_CURRENT_LIST_DIR}/DemoCert.cmake")
  file(READ "${KESA_DEMO_CERT}" KESA_DEMO_CERT_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KESA_DEMO_CERT}")
endif()
list(LENGTH KESA_PAYMENT_HOSTS _n)
if(NOT _n EQUAL 2)
  message(FATAL_ERROR "KESA_PAYMENT_HOSTS must name exactly two hosts")
endif()
list(GET KESA_PAYMENT_HOSTS 0 KESA_PAYMENT_HOST_CHECKOUT)
list(GET KESA_PAYMENT_HOSTS 1 KESA_PAYMENT_HOST_BILLING)

set(KESA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/src/main/build_config.h.in" "${KESA_GENERATED_DIR}/build_config.h" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/src/main/version.cpp.in" "${KESA_GENERATED_DIR}/version.cpp" @ONLY)
message(STATUS "Kesa ${KESA_VERSION}, site origin ${KESA_SITE_ORIGIN}, application id ${KESA_APP_ID}")

function(kesa_embed out_var base_dir namespace function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${base_dir}/*")
  list(SORT files)
  set(output "${KESA_GENERATED_DIR}/embed_${function}.cpp")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DBASE_DIR=${base_dir}" "-DFILES=${files}"
            "-DNAMESPACE=${namespace}" "-DFUNCTION=${function}"
            "-DSITE_ORIGIN=${KESA_SITE_ORIGIN}" "-DSITE_HOST=${KESA_SITE_HOST}" -P "${CMAKE_SOURCE_DIR}/cmake/Embed.cmake"
    DEPENDS ${files} "${CMAKE_SOURCE_DIR}/cmake/Embed.cmake"
    COMMENT "Embedding ${base_dir}" VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# The app's local pages (web/pages), served by either adapter; the core's own text resources
# (web/scripts: the scripts it hands to the views).
kesa_embed(KESA_UI_BUNDLE_SOURCE "${CMAKE_SOURCE_DIR}/web/pages" "kesa::shell" "ui_file")
kesa_embed(KESA_CORE_RESOURCES_SOURCE "${CMAKE_SOURCE_DIR}/web/scripts" "kesa::res" "core_resource")
# The icons every window shows, by size.
kesa_embed(KESA_ICON_BUNDLE_SOURCE "${CMAKE_SOURCE_DIR}/icons/hicolor" "kesa::shell" "icon_file")
set(KESA_GENERATED_SOURCES "${KESA_CORE_RESOURCES_SOURCE}" "${KESA_GENERATED_DIR}/version.cpp")

# The host-name conversion's tables (base/uts46.cpp): Unicode's IDNA mapping and classes as
# npm's tr46 ships them (scripts/setup.sh installs it), composition data from unicode-data.
find_program(KESA_NODE node REQUIRED)
set(KESA_TR46_DIR "${CMAKE_SOURCE_DIR}/node_modules/tr46/lib")
set(KESA_UNICODE_DATA_DIR "/usr/share/unicode" CACHE PATH "Unicode's data files (Debian's unicode-data)")
if(NOT EXISTS "${KESA_TR46_DIR}/mappingTable.json" OR NOT EXISTS "${KESA_UNICODE_DATA_DIR}/UnicodeData.txt")
  message(FATAL_ERROR "The IDNA tables need node_modules/tr46 and ${KESA_UNICODE_DATA_DIR}: run scripts/setup.sh")
endif()
add_custom_command(OUTPUT "${KESA_GENERATED_DIR}/idna_table.inc"
  COMMAND "${KESA_NODE}" "${CMAKE_SOURCE_DIR}/cmake/idna_table.mjs" "${KESA_TR46_DIR}" "${KESA_UNICODE_DATA_DIR}"
          "${KESA_GENERATED_DIR}/idna_table.inc"
  DEPENDS "${CMAKE_SOURCE_DIR}/cmake/idna_table.mjs" "${KESA_TR46_DIR}/mappingTable.json" "${KESA_TR46_DIR}/regexes.js"
          "${KESA_UNICODE_DATA_DIR}/UnicodeData.txt" "${KESA_UNICODE_DATA_DIR}/CompositionExclusions.txt"
  COMMENT "Generating the IDNA tables" VERBATIM)
list(APPEND KESA_GENERATED_SOURCES "${KESA_GENERATED_DIR}/idna_table.inc")
