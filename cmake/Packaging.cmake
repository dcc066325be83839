# Desktop integration, manual pages and the Debian packages (cpack -G DEB):
# sorvel-search (the programs, their data and the network helper), libvuve1
# (the library under its soname) and libvuve-dev (the headers and the link
# libvuve.so), one per install component: program, library and development.
# Everything installed without a component belongs to the program package
# (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME in the top-level CMakeLists).
# sorvel-ansible (component ansible, cmake/PackagingAnsible.cmake) holds the
# Ansible collection.
#
# The package installs under CMAKE_INSTALL_PREFIX, the same prefix whose data
# folder is compiled into the library and the window program, so that the
# installed programs find SorvelID.dat and the help file. Debian packages
# belong under /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr before
# running cpack.

set(_pkg_dir ${PROJECT_SOURCE_DIR}/packaging)

# Desktop entry, icon and AppStream metadata.
install(FILES ${_pkg_dir}/sorvel-search.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_dir}/sorvel-search.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_pkg_dir}/io.github.sorvel.SorvelSearch.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The simulator's example devices, which its manual page refers to.
install(FILES ${PROJECT_SOURCE_DIR}/tools/devsim/example.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorvel-search/examples RENAME devsim-example.json)

# The allowed device ranges of temporary reach, a configuration file that
# root owns (the network helper trusts no other).
# Its folder is chosen when the files are installed, as GNUInstallDirs
# would choose it for the prefix of that install: /etc for /usr, PREFIX/etc
# for any other. A package made for /usr from a build configured for another
# prefix (tests/package/lintian_test.sh) thus holds /etc/sorvel/reach.conf.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(_sorvel_etc \"/etc\")
  else()
    set(_sorvel_etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
  endif()
  file(INSTALL DESTINATION \"\${_sorvel_etc}/sorvel\" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES \"${_pkg_dir}/reach.conf\")")

# The report exporter service and its settings, installed but not enabled
# (no maintainer script starts it).
install(FILES ${_pkg_dir}/sorvel-report-exporter.service DESTINATION /lib/systemd/system)
install(FILES ${_pkg_dir}/sorvel-report-exporter.default DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default
  RENAME sorvel-report-exporter)

# Manual pages of the programs, compressed as Debian wants them. gzip -n
# leaves out the name and time stamp so that the output only depends on the
# page.
set(SORVEL_MAN_PAGES sorvel sorvel-search sorvel-devsim sorvel-modeltable sorvel-frmtool)
find_program(SORVEL_GZIP gzip REQUIRED)
set(_man_out)
foreach(_page IN LISTS SORVEL_MAN_PAGES)
  set(_src ${PROJECT_SOURCE_DIR}/man/${_page}.1)
  set(_gz ${CMAKE_BINARY_DIR}/man/${_page}.1.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${SORVEL_GZIP} -9 -n -c ${_src} > ${_gz}
    DEPENDS ${_src}
    COMMENT "Compressing the manual page ${_page}.1"
    VERBATIM)
  list(APPEND _man_out ${_gz})
endforeach()
add_custom_target(sorvel_man_pages ALL DEPENDS ${_man_out})
install(FILES ${_man_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Each package's copyright (machine-readable) and changelog. The packages are
# native (no Debian revision), so the changelog is changelog.gz.
set(_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${SORVEL_GZIP} -9 -n -c ${_pkg_dir}/changelog > ${_changelog_gz}
  DEPENDS ${_pkg_dir}/changelog
  COMMENT "Compressing the package changelog"
  VERBATIM)
add_custom_target(sorvel_changelog ALL DEPENDS ${_changelog_gz})
foreach(_comp_pkg program:sorvel-search library:libvuve1 development:libvuve-dev ansible:sorvel-ansible)
  string(REPLACE ":" ";" _comp_pkg ${_comp_pkg})
  list(GET _comp_pkg 0 _comp)
  list(GET _comp_pkg 1 _name)
  install(FILES ${_pkg_dir}/copyright ${_changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_name} COMPONENT ${_comp})
endforeach()

# pkg-config's description of the library, for programs built against it.
configure_file(${_pkg_dir}/vuve.pc.in ${CMAKE_BINARY_DIR}/packaging/vuve.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/vuve.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The package's maintainer scripts know where the network helper lies.
set(SORVEL_NETHELPER_PATH "${CMAKE_INSTALL_FULL_LIBEXECDIR}/sorvel/sorvel-nethelper")
set(SORVEL_HELPER_GROUP sorvel)
configure_file(${_pkg_dir}/postinst.in ${CMAKE_BINARY_DIR}/packaging/postinst @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
configure_file(${_pkg_dir}/postrm.in ${CMAKE_BINARY_DIR}/packaging/postrm @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Packaging: install prefix is ${CMAKE_INSTALL_PREFIX}; a Debian package "
                 "wants -DCMAKE_INSTALL_PREFIX=/usr")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvel-search)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sorvel Search Utility developers")
set(CPACK_PACKAGE_CONTACT "Sorvel Search Utility developers <sorvel-dev@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Every ELF file of the packages is stripped, .comment and .note sections
# included (cmake/StripPackageFiles.cmake, after CPack's install and before
# it packs).
find_program(SORVEL_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED)
set(CPACK_SORVEL_STRIP ${SORVEL_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripPackageFiles.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development ansible)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Sorvel Search Utility developers <sorvel-dev@example.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(_vuve_exact "libvuve1 (= ${PROJECT_VERSION})")

# The programs. The maintainer scripts use addgroup/delgroup and setcap; our
# own postinst and postrm set up and remove the helper's group and
# capability; conffiles keeps the administrator's reach.conf across upgrades.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME sorvel-search)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "adduser, libcap2-bin, ${_vuve_exact}")
# Qt's own texts (the standard buttons of message boxes) in the window's languages.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "qt6-translations-l10n")
# Each description is one string (string(CONCAT)): set() with several
# arguments makes a list, whose lines dpkg would show joined by ";".
string(CONCAT CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "Find and administer Sorvel devices on the local network\n"
  "Sorvel Search Utility finds Sorvel cellular IP gateways and serial\n"
  "device servers on the LAN by broadcast or at one address. It assigns\n"
  "their IP addresses, unlocks password-protected devices, makes a device\n"
  "signal its location and upgrades firmware.\n"
  ".\n"
  "The package holds the window program sorvel-search, the command-line\n"
  "program sorvel, the device simulator sorvel-devsim and the tools\n"
  "sorvel-modeltable and sorvel-frmtool.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/postinst
  ${CMAKE_BINARY_DIR}/packaging/postrm
  ${_pkg_dir}/conffiles)

# The library under its soname, with its shlibs and symbols files (the
# symbols file lists every exported symbol with the version that brought it;
# the install test compares it with the library); the ldconfig trigger makes
# the dynamic linker learn libvuve.so.1.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvuve1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${_pkg_dir}/libvuve1/triggers)
string(CONCAT CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "Sorvel device access library\n"
  "libvuve finds Sorvel cellular IP gateways and serial device servers on\n"
  "the LAN and reads and changes their settings and firmware through a\n"
  "plain C interface.\n"
  ".\n"
  "This package holds the shared library.")
# CPack would add postinst and postrm scripts that call ldconfig, which the
# trigger replaces (and lintian warns about); it leaves them out when the
# control files name a postinst and a postrm. No such files exist: the two
# names only stop the generated scripts, and the package has none.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${_pkg_dir}/libvuve1/triggers
  ${_pkg_dir}/libvuve1/symbols ${_pkg_dir}/libvuve1/postinst ${_pkg_dir}/libvuve1/postrm)

# The headers and the link for building against the library.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvuve-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_vuve_exact}")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Sorvel device access library (development files)\n"
  "libvuve finds Sorvel cellular IP gateways and serial device servers on\n"
  "the LAN and reads and changes their settings and firmware through a\n"
  "plain C interface.\n"
  ".\n"
  "This package holds the C headers and the link libvuve.so.")

# The Ansible collection.
include(${PROJECT_SOURCE_DIR}/cmake/PackagingAnsible.cmake)

include(CPack)
