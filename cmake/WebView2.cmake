# The WebView2 adapter's library. The SDK is not in the repository: scripts/setup.sh fetches
# the pinned package (scripts/webview2-sdk) into the user's cache, where this finds it.
file(STRINGS "${CMAKE_SOURCE_DIR}/scripts/webview2-sdk" _sdk_version REGEX "^WEBVIEW2_VERSION=")
string(REPLACE "WEBVIEW2_VERSION=" "" KESA_WEBVIEW2_VERSION "${_sdk_version}")
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(_cache "$ENV{HOME}/.cache")
endif()
set(KESA_WEBVIEW2_SDK "${_cache}/kesa/webview2/${KESA_WEBVIEW2_VERSION}" CACHE PATH
  "The unpacked WebView2 SDK (include/, x64/WebView2Loader.dll, LICENSE.txt), as scripts/setup.sh leaves it")
foreach(_file include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll LICENSE.txt)
  if(NOT EXISTS "${KESA_WEBVIEW2_SDK}/${_file}")
    message(FATAL_ERROR "The WebView2 SDK is not at ${KESA_WEBVIEW2_SDK} (no ${_file}): run scripts/setup.sh")
  endif()
endforeach()

# The runtime version the SDK targets, as the SDK's own options object reports it.
file(STRINGS "${KESA_WEBVIEW2_SDK}/include/WebView2EnvironmentOptions.h" _target
  REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" KESA_WEBVIEW2_TARGET "${_target}")

# WebView2.h includes "EventToken.h"; mingw ships it as eventtoken.h.
set(_wrappers "${CMAKE_BINARY_DIR}/webview2-include")
file(WRITE "${_wrappers}/EventToken.h.new" "#include <eventtoken.h>\n")
file(COPY_FILE "${_wrappers}/EventToken.h.new" "${_wrappers}/EventToken.h" ONLY_IF_DIFFERENT)

file(GLOB KESA_WEBVIEW2_SOURCES CONFIGURE_DEPENDS src/shell/win32/webview2/*.cpp)
add_library(kesa_webview2 STATIC ${KESA_WEBVIEW2_SOURCES})
target_include_directories(kesa_webview2 SYSTEM PUBLIC "${KESA_WEBVIEW2_SDK}/include" "${_wrappers}")
target_compile_definitions(kesa_webview2 PRIVATE KESA_WEBVIEW2_TARGET_VERSION=L"${KESA_WEBVIEW2_TARGET}")
target_link_libraries(kesa_webview2 PUBLIC kesa_core ole32 shlwapi shell32)
kesa_warnings(kesa_webview2)

# The loader and its licence go beside Kesa.exe, in the build folder and in an install.
set(KESA_WEBVIEW2_RUNTIME_FILES "${KESA_WEBVIEW2_SDK}/x64/WebView2Loader.dll")
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/WebView2Loader.dll" "${CMAKE_BINARY_DIR}/WebView2Loader.LICENSE.txt"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KESA_WEBVIEW2_SDK}/x64/WebView2Loader.dll" "${CMAKE_BINARY_DIR}/WebView2Loader.dll"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KESA_WEBVIEW2_SDK}/LICENSE.txt" "${CMAKE_BINARY_DIR}/WebView2Loader.LICENSE.txt"
  DEPENDS "${KESA_WEBVIEW2_SDK}/x64/WebView2Loader.dll" "${KESA_WEBVIEW2_SDK}/LICENSE.txt"
  COMMENT "WebView2Loader.dll and its licence beside the program" VERBATIM)
add_custom_target(kesa_webview2_loader ALL DEPENDS "${CMAKE_BINARY_DIR}/WebView2Loader.dll" "${CMAKE_BINARY_DIR}/WebView2Loader.LICENSE.txt")
install(FILES "${CMAKE_BINARY_DIR}/WebView2Loader.dll" "${CMAKE_BINARY_DIR}/WebView2Loader.LICENSE.txt" DESTINATION .)
