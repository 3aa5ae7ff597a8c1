# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian package (scripts/package.sh). Every program installs itself with
# velk_install_program() in its own CMakeLists.txt; the package then takes what is installed.
include(GNUInstallDirs)

# The programs and their gzipped manual pages, so scripts/package.sh builds no tests.
add_custom_target(velk_programs)

# A Windows program's version resource (and the program's icon for velk.exe), from the
# manual page's one-line description.
if(WIN32)
  enable_language(RC)
endif()
function(velk_version_resource target)
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/man/${target}.1 name_line REGEX "\\- ")
  list(GET name_line 0 name_line)
  string(REGEX REPLACE ".*\\- " "" VELK_RC_DESCRIPTION "${name_line}")
  set(VELK_RC_NAME ${target})
  set(VELK_RC_ICON "")
  set(icon ${PROJECT_SOURCE_DIR}/packaging/windows/${target}.ico)
  if(EXISTS ${icon})
    set(VELK_RC_ICON "1 ICON \"${icon}\"")
  endif()
  set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# Installs a program and its manual page packaging/man/TARGET.1; a program without a page is
# an error here rather than a package that lacks it.
function(velk_install_program target)
  set(page ${PROJECT_SOURCE_DIR}/packaging/man/${target}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "${target} has no manual page: write packaging/man/${target}.1")
  endif()
  set(gz ${PROJECT_BINARY_DIR}/man/${target}.1.gz)
  # -n leaves out the name and time, so the same page always gives the same bytes.
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${page} ${gz}
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${gz})
  add_dependencies(velk_programs ${target} ${target}_man)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(WIN32)
    velk_version_resource(${target})
  endif()
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set_property(GLOBAL APPEND PROPERTY VELK_PROGRAMS ${target})
endfunction()

set(VELK_APPSTREAM_ID io.github.velk.Velk)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${VELK_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velk)

set(VELK_PACKAGE_MAINTAINER "Velk maintainers <velk@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velk)
set(CPACK_PACKAGE_VENDOR Velk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record flow curves from a rheometer on a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "Velk records flow curves from a laboratory rheometer on a serial port: it samples shear
stress and shear rate every 300 ms during a timed run, thins the samples, plots them and
saves the points as a text data file.

The package also holds velk-sim (a simulated instrument on a pseudo-terminal), velk-record
(one run without a window) and velk-plot (a data file drawn into a PNG or SVG picture).")
set(CPACK_STRIP_FILES ON)
# velk_1.0.0_amd64.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Depends comes from the libraries the programs link, through dpkg-shlibdeps (dpkg-dev), and
# from what they load at run time, which dpkg-shlibdeps cannot see: Qt's SQLite driver, without
# which no archive opens, and libxlsxwriter, looked up at the first XLSX export. A lab server's
# archive needs Qt's PostgreSQL driver, which brings libpq.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libxlsxwriter4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
