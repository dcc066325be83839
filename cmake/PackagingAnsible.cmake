# The Debian package sorvel-ansible (architecture all, install component
# "ansible"): the Ansible collection sorvel.devices where ansible-core looks
# for collections installed system-wide. Included by Packaging.cmake before
# CPack. Its tests, the license file (the package's copyright names it) and
# Python caches stay out.
set(SORVEL_ANSIBLE_COLLECTION_DIR
  ${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections/sorvel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ansible/ansible_collections/sorvel/devices
  DESTINATION ${SORVEL_ANSIBLE_COLLECTION_DIR} COMPONENT ansible
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  PATTERN __pycache__ EXCLUDE
  PATTERN tests EXCLUDE
  PATTERN LICENSE EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sorvel-ansible/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sorvel-ansible COMPONENT ansible)

set(CPACK_DEBIAN_ANSIBLE_PACKAGE_NAME sorvel-ansible)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_DEPENDS "ansible-core, sorvel-search (>= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_ANSIBLE_DESCRIPTION
  "Ansible collection for Sorvel devices\n"
  "The collection sorvel.devices finds, configures, backs up and upgrades\n"
  "Sorvel cellular IP gateways and serial device servers from Ansible. Its\n"
  "modules run on the host that reaches the devices and call the sorvel\n"
  "command line there: device_info, settings (with check and diff mode),\n"
  "firmware, locate and backup.")
