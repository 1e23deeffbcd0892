# Writes a C++ source that holds the given files as byte arrays, with a lookup table by
# their path relative to BASE_DIR. Run at build time through cmake -P so a changed file
# rebuilds only this source. In .js, .html and .css files the placeholders
# __KESA_SITE_ORIGIN__ and __KESA_SITE_HOST__ become the site origin and host, which the
# pages and scripts can only know from the build.
#   -DOUTPUT=... -DBASE_DIR=... -DFILES=a;b;c -DNAMESPACE=... -DFUNCTION=...
#   -DSITE_ORIGIN=... -DSITE_HOST=...
cmake_policy(SET CMP0007 NEW)
set(body "// Generated from ${BASE_DIR}; do not edit.\n#include <cstddef>\n#include <string_view>\n\nnamespace ${NAMESPACE} {\nnamespace {\n")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH rel "${BASE_DIR}" "${file}")
  if(file MATCHES "\\.(js|html|css)$")
    file(READ "${file}" text)
    string(REPLACE "__KESA_SITE_ORIGIN__" "${SITE_ORIGIN}" text "${text}")
    string(REPLACE "__KESA_SITE_HOST__" "${SITE_HOST}" text "${text}")
    string(HEX "${text}" hex)
  else()
    file(READ "${file}" hex HEX)
  endif()
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char data_${index}[] = {\n${bytes}0x00};\n")
  string(APPEND table "  {\"${rel}\", std::string_view(reinterpret_cast<const char*>(data_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "struct Entry { std::string_view path; std::string_view bytes; };\nconst Entry entries[] = {\n${table}  {\"\", {}},\n};\n}  // namespace\n\n")
string(APPEND body "// The embedded file at path, or an empty view with a null data pointer when there is none.\nstd::string_view ${FUNCTION}(std::string_view path) {\n  for (const auto& e : entries) {\n    if (!e.path.empty() && e.path == path) return e.bytes;\n  }\n  return {};\n}\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
