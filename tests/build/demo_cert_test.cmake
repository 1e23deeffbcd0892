# The demo certificate in a build: only with a site on this machine, and only a server's
# certificate (never a CA). Run by CTest: cmake -DSOURCE_DIR=... -DCERT=... -P this file.
set(failures "")

# host | accepted
set(cases
  "kesa.localhost|1" "localhost|1" "www.kesa.localhost|1" "127.0.0.1|1" "[::1]|1"
  "kesa.gg|0" "www.kesa.gg|0" "localhost.kesa.gg|0" "kesa.localhost.evil.com|0" "127.0.0.2|0" "10.0.0.1|0")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 host)
  list(GET fields 1 accepted)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DKESA_SITE_HOST=${host} -DKESA_DEMO_CERT=${CERT} -P ${SOURCE_DIR}/cmake/DemoCert.cmake
    RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE error)
  if(accepted AND NOT code EQUAL 0)
    string(APPEND failures "\n  ${host}: refused (${error})")
  elseif(NOT accepted AND code EQUAL 0)
    string(APPEND failures "\n  ${host}: accepted")
  endif()
endforeach()

if(CERT)
  execute_process(COMMAND openssl x509 -in ${CERT} -noout -ext basicConstraints,keyUsage,extendedKeyUsage
    RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT code EQUAL 0)
    string(APPEND failures "\n  ${CERT}: unreadable (${error})")
  else()
    foreach(want "CA:FALSE" "Digital Signature, Key Encipherment" "TLS Web Server Authentication")
      string(FIND "${text}" "${want}" at)
      if(at EQUAL -1)
        string(APPEND failures "\n  ${CERT}: no ${want} in\n${text}\n  (scripts/setup.sh makes it again)")
      endif()
    endforeach()
  endif()
endif()

if(failures)
  message(FATAL_ERROR "demo certificate:${failures}")
endif()
