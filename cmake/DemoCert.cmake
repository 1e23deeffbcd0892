# The demo site's certificate is trusted for the site host and nothing else: only ever for a
# name of this machine, so that no build can trust a certificate of its own for a real site.
# Included by Config.cmake; the build tests also run it alone:
#   cmake -DKESA_SITE_HOST=host -DKESA_DEMO_CERT=file -P cmake/DemoCert.cmake
if(KESA_DEMO_CERT)
  if(NOT KESA_SITE_HOST MATCHES "^(localhost|[a-z0-9.-]+\\.localhost|127\\.0\\.0\\.1|\\[::1\\])$")
    message(FATAL_ERROR "KESA_DEMO_CERT is only for a site on this machine (localhost, *.localhost, "
                        "127.0.0.1 or [::1]), not for '${KESA_SITE_HOST}'")
  endif()
  if(NOT EXISTS "${KESA_DEMO_CERT}")
    message(FATAL_ERROR "KESA_DEMO_CERT names a missing file: ${KESA_DEMO_CERT}")
  endif()
endif()
