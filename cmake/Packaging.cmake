# Desktop integration, manual pages and the Debian package (cpack -G DEB).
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
install(FILES ${_pkg_dir}/reach.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/sorvel
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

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
set(CPACK_PACKAGE_CONTACT "Sorvel Search Utility developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find and administer Sorvel devices on the local network")
set(CPACK_PACKAGE_DESCRIPTION
  "Sorvel Search Utility finds Sorvel cellular IP gateways and serial device servers on\n"
  "the LAN by broadcast or at one address, and assigns their IP addresses, unlocks\n"
  "password-protected devices, makes a device signal its location and upgrades firmware.\n"
  "The package holds the window program sorvel-search, the command-line program sorvel,\n"
  "the device simulator sorvel-devsim, the tools sorvel-modeltable and sorvel-frmtool,\n"
  "and the device access library libvuve with its C header.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Sorvel Search Utility developers")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvuve.so.1 is shipped for other programs to link; record its soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The maintainer scripts use addgroup/delgroup and setcap.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin")
# Our own postinst and postrm replace the ones CPack would write to run
# ldconfig; the ldconfig trigger makes the dynamic linker learn libvuve.so.1;
# conffiles keeps the administrator's reach.conf across upgrades.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/postinst
  ${CMAKE_BINARY_DIR}/packaging/postrm
  ${_pkg_dir}/triggers
  ${_pkg_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
