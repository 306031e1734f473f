# Installing like a desktop application: the program, its icons in the hicolor theme and a desktop entry, in the
# standard places under the prefix (`cmake --install build --prefix <prefix>`); and a Debian package of the same
# installation under /usr (`cmake --build build --target package`).
include(GNUInstallDirs)

file(READ "${CMAKE_SOURCE_DIR}/config/app.json" companion_app_json)
string(JSON COMPANION_APP_ID GET "${companion_app_json}" product identifier)
string(JSON COMPANION_APP_NAME GET "${companion_app_json}" product name)
string(JSON COMPANION_APP_DESCRIPTION GET "${companion_app_json}" product description)
string(JSON COMPANION_PACKAGE_NAME GET "${companion_app_json}" product package_name)
string(JSON COMPANION_AUTHORS GET "${companion_app_json}" product authors)

install(TARGETS morrin-halvane-companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The credential helper, which the program starts for each call to the Secret Service; only the program runs it.
install(TARGETS morrin-halvane-companion-credential-helper RUNTIME DESTINATION ${COMPANION_HELPER_INSTALL_DIR})

# Every theme size from the largest icon file; named after the identifier, which is also the desktop entry's name
# and the name the windows carry for the desktop.
set(companion_hicolor_dir "${CMAKE_BINARY_DIR}/hicolor")
set(companion_hicolor_files)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND companion_hicolor_files "${companion_hicolor_dir}/${size}x${size}/apps/${COMPANION_APP_ID}.png")
endforeach()
add_custom_command(OUTPUT ${companion_hicolor_files}
  COMMAND hicolor_icons "${CMAKE_SOURCE_DIR}/icons/128x128@2x.png" "${companion_hicolor_dir}" "${COMPANION_APP_ID}"
  DEPENDS hicolor_icons "${CMAKE_SOURCE_DIR}/icons/128x128@2x.png"
  COMMENT "Making the hicolor icons from icons/128x128@2x.png")
add_custom_target(companion_hicolor_icons ALL DEPENDS ${companion_hicolor_files})
install(DIRECTORY "${companion_hicolor_dir}/" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# The desktop entry's Exec names the installed program, whose path is known only when installing (--prefix, or
# the package's /usr): the entry is written then, straight to its place.
set(COMPANION_EXEC "@COMPANION_EXEC@")  # kept for the install step
configure_file("${CMAKE_CURRENT_LIST_DIR}/desktop-entry.desktop.in"
               "${CMAKE_BINARY_DIR}/packaging/desktop-entry.desktop.in" @ONLY)
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/desktop_exec.cmake\")
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${bindir}\")
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
  endif()
  companion_desktop_exec(COMPANION_EXEC \"\${bindir}/morrin-halvane-companion\")
  set(datadir \"${CMAKE_INSTALL_DATADIR}\")
  if(NOT IS_ABSOLUTE \"\${datadir}\")
    set(datadir \"\${CMAKE_INSTALL_PREFIX}/\${datadir}\")
  endif()
  set(entry \"\${datadir}/applications/${COMPANION_APP_ID}.desktop\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${entry}\")
  configure_file(\"${CMAKE_BINARY_DIR}/packaging/desktop-entry.desktop.in\" \"\$ENV{DESTDIR}\${entry}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")  # recorded without DESTDIR, like CMake's own entries
")

# The copyright file, in the documentation folder as Debian packages have it: the program's notice and the fonts
# built into it with their licence (whose text comes with the fonts in the front end).
set(companion_copyright "${CMAKE_BINARY_DIR}/packaging/copyright")
set(companion_ofl "${COMPANION_DIST_DIR}/fonts/Inter-OFL.txt")
add_custom_command(OUTPUT "${companion_copyright}"
  COMMAND ${CMAKE_COMMAND} "-DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/copyright.in" "-DOFL=${companion_ofl}"
          "-DOUT=${companion_copyright}" "-DCOMPANION_PACKAGE_NAME=${COMPANION_PACKAGE_NAME}"
          "-DCOMPANION_AUTHORS=${COMPANION_AUTHORS}" -P "${CMAKE_CURRENT_LIST_DIR}/copyright.cmake"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/copyright.in" "${CMAKE_CURRENT_LIST_DIR}/copyright.cmake" "${companion_ofl}"
  COMMENT "Writing the package's copyright file")
add_custom_target(companion_copyright ALL DEPENDS "${companion_copyright}")
install(FILES "${companion_copyright}" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${COMPANION_PACKAGE_NAME}")

# The package's maintainer, a name and an address, as Debian packages name them. The address here is a placeholder:
# the publisher sets the real one (-DCOMPANION_PACKAGE_MAINTAINER="Name <address>").
set(COMPANION_PACKAGE_MAINTAINER "${COMPANION_AUTHORS} <packages@morrin-halvane.invalid>" CACHE STRING
    "The Debian package's maintainer: a name and an e-mail address in angle brackets")
if(NOT COMPANION_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "COMPANION_PACKAGE_MAINTAINER must be \"Name <address>\", not \"${COMPANION_PACKAGE_MAINTAINER}\"")
endif()
# The Debian revision of this packaging of the version.
set(COMPANION_DEBIAN_RELEASE 1)

# The Debian changelog beside the copyright file, and the manual page of the command line, compressed as Debian
# has them.
set(companion_debian_docs "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz"
                          "${CMAKE_BINARY_DIR}/packaging/${COMPANION_PACKAGE_NAME}.1.gz")
add_custom_command(OUTPUT ${companion_debian_docs}
  COMMAND ${CMAKE_COMMAND} "-DCHANGELOG_TEMPLATE=${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in"
          "-DMANUAL=${CMAKE_CURRENT_LIST_DIR}/${COMPANION_PACKAGE_NAME}.1" "-DOUT_DIR=${CMAKE_BINARY_DIR}/packaging"
          "-DCOMPANION_PACKAGE_NAME=${COMPANION_PACKAGE_NAME}" "-DCOMPANION_APP_NAME=${COMPANION_APP_NAME}"
          "-DCOMPANION_VERSION=${PROJECT_VERSION}"
          "-DCOMPANION_DEBIAN_VERSION=${PROJECT_VERSION}-${COMPANION_DEBIAN_RELEASE}"
          "-DCOMPANION_PACKAGE_MAINTAINER=${COMPANION_PACKAGE_MAINTAINER}"
          -P "${CMAKE_CURRENT_LIST_DIR}/debian-docs.cmake"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in" "${CMAKE_CURRENT_LIST_DIR}/${COMPANION_PACKAGE_NAME}.1"
          "${CMAKE_CURRENT_LIST_DIR}/debian-docs.cmake"
  COMMENT "Writing the package's changelog and manual page"
  VERBATIM)
add_custom_target(companion_debian_docs ALL DEPENDS ${companion_debian_docs})
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${COMPANION_PACKAGE_NAME}")
install(FILES "${CMAKE_BINARY_DIR}/packaging/${COMPANION_PACKAGE_NAME}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The Debian package. The icon cache and the desktop database are refreshed by the triggers of the packages that
# own them, so the package needs no scripts of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${COMPANION_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${COMPANION_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${COMPANION_APP_DESCRIPTION}")
# The package's long description; lines stay within 80 columns, as Debian's tools read them.
set(CPACK_PACKAGE_DESCRIPTION "\
The desktop companion of the Morrin Halvane voice chat. It shows the community
website in its main window and adds what a browser page cannot have while the
game has the focus: push-to-talk from keys and the mouse side buttons anywhere
on the desktop, a click-through overlay over the game window, a map window over
the game and a layout editor for the overlay.
.
Sign-in goes through the system browser and the token is kept in the desktop's
Secret Service. The program can start at login, lives in the tray, updates
itself from signed releases and writes a debug log on request. When the website
cannot be reached, an offline companion built into the program takes its place.
.
It runs under X11, or on the X server of a Wayland session (XWayland).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${COMPANION_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${COMPANION_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library dependencies come from dpkg-shlibdeps; they bring the web engine's helper process too.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
