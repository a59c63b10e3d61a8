# The Debian package that scripts/package builds: everything `cmake --install` puts under /usr,
# the package's copyright and changelog, and dependencies that dpkg-shlibdeps reads from the
# programs themselves.

set(PELSOR_PACKAGE_MAINTAINER "Pelsor maintainers <maintainers@pelsor.invalid>" CACHE STRING
  "Name and address in the package's Maintainer field and changelog")

include(GNUInstallDirs)
set(package_doc ${CMAKE_INSTALL_DATADIR}/doc/pelsor-manager)

# The copyright file names every library the programs carry, with each licence in full as a
# licence paragraph: the font's from its licence file beside the fonts, the libraries' holders and
# licence texts from Debian's copyright files of the packages they are built from.
include(${CMAKE_SOURCE_DIR}/packaging/notices.cmake)
file(READ ${CMAKE_SOURCE_DIR}/ui/fonts/LICENSE.txt FONT_LICENSE)
pelsor_license_body("${FONT_LICENSE}" FONT_LICENSE)
set(LIBRARY_HOLDERS "")
foreach(package nlohmann-json3-dev libtomlplusplus-dev libre2-dev libsimdjson-dev)
  pelsor_debian_holders(${package} holders)
  string(REPLACE "\n" "\n " holders " ${holders}")
  string(APPEND LIBRARY_HOLDERS "${holders}\n")
endforeach()
string(REGEX REPLACE "\n$" "" LIBRARY_HOLDERS "${LIBRARY_HOLDERS}")
pelsor_debian_license(libtomlplusplus-dev Expat EXPAT_LICENSE)
pelsor_debian_license(libre2-dev BSD-3-google RE2_LICENSE)
pelsor_debian_license(libsimdjson-dev Apache-2.0 APACHE_LICENSE)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)

# string(TIMESTAMP) follows SOURCE_DATE_EPOCH when it is set, for a reproducible package.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
# gzip -n: no name or time stamp inside, so the same changelog gives the same file.
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND gzip -9nc ${changelog} > ${changelog}.gz
  DEPENDS ${changelog}
  COMMENT "Compressing the package changelog")
add_custom_target(pelsor-package-changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${changelog}.gz DESTINATION ${package_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelsor-manager)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PELSOR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings manager for the Pelsor agent")
# CPack puts the summary first and indents these lines itself; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A small desktop program with a Korean user interface that prepares and
watches what the Pelsor agent needs on this computer: the agent's host list
and deny list, SSH hosts prepared through the OpenSSH client, a reverse SSH
tunnel, and the agent's run history and background jobs.

pelsor-cmd runs the same commands from a terminal, for headless machines.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs run ssh; the tray menu is drawn by the panel, which needs a Korean font of its own.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
