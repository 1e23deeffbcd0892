# The Windows build's libraries. OpenSSL, libcurl and libidn2 have no mingw build here: the
# core uses BCrypt, WinHTTP and its own IDNA code instead. nlohmann-json is header-only; only
# its own folder is put on the include path, so the cross compiler never sees /usr/include.
find_path(KESA_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(KESA_JSON_ONLY "${CMAKE_BINARY_DIR}/json-only")
file(MAKE_DIRECTORY "${KESA_JSON_ONLY}")
file(CREATE_LINK "${KESA_JSON_DIR}/nlohmann" "${KESA_JSON_ONLY}/nlohmann" SYMBOLIC)
add_library(kesa_json INTERFACE)
target_include_directories(kesa_json SYSTEM INTERFACE "${KESA_JSON_ONLY}")

add_library(kesa_windows INTERFACE)
target_compile_definitions(kesa_windows INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(kesa_windows INTERFACE bcrypt winhttp crypt32 shell32 ole32 advapi32)
set(KESA_OS_LIBRARIES kesa_json kesa_windows)

# Tests run through Wine, in the scratch prefix the runner sets up on first use.
find_program(KESA_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/support/wine.sh;${KESA_WINE};${CMAKE_BINARY_DIR}/wine-prefix")
