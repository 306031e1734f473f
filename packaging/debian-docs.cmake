# Writes the Debian package's changelog (changelog.Debian.in, dated now, or at SOURCE_DATE_EPOCH when set) and the
# compressed manual page, both as gzip -9n makes them (no name, no time stamp in the header).
#   cmake -DCHANGELOG_TEMPLATE=<in> -DMANUAL=<page.1> -DOUT_DIR=<dir> -DCOMPANION_PACKAGE_NAME=<name>
#         -DCOMPANION_APP_NAME=<name> -DCOMPANION_VERSION=<version> -DCOMPANION_DEBIAN_VERSION=<version-release>
#         -DCOMPANION_PACKAGE_MAINTAINER=<name <address>> -P debian-docs.cmake
string(TIMESTAMP COMPANION_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CHANGELOG_TEMPLATE}" "${OUT_DIR}/changelog.Debian" @ONLY)
get_filename_component(manual_name "${MANUAL}" NAME)
foreach(pair "${OUT_DIR}/changelog.Debian|${OUT_DIR}/changelog.Debian.gz" "${MANUAL}|${OUT_DIR}/${manual_name}.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  execute_process(COMMAND gzip -9nc "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${from}")
  endif()
endforeach()
