# Two Debian packages from one build (scripts/package.sh):
#   zavudisk-server  the teacher's window, the headless server, its systemd unit
#   zavudisk-client  the student's program (window and "zavuclient mount")
# dpkg-shlibdeps finds the libraries; what is loaded at run time without
# being linked is listed by hand.
include(GNUInstallDirs)

# Who answers for the packages: written into Maintainer and the changelog.
# A school that builds its own packages sets its own (scripts/package.sh
# takes DEBFULLNAME and DEBEMAIL).
set(ZAVU_PACKAGE_MAINTAINER "zavuDisk maintainers <zavudisk@example.org>" CACHE STRING
  "Maintainer of the Debian packages: Name <mail>")

# Debian's copyright file and the changelog of a native package, in both
# packages' documentation folders; gzip -9n as Debian policy asks.
set(zavu_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${zavu_changelog} @ONLY)
execute_process(COMMAND gzip -9nc ${zavu_changelog}
  OUTPUT_FILE ${zavu_changelog}.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(zavu_component server client)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${zavu_changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zavudisk-${zavu_component}
    COMPONENT ${zavu_component})
endforeach()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/zavudisk-server.service
  DESTINATION lib/systemd/system COMPONENT server)
# The user guide; its pictures sit one level up, as in the source tree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/guide/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zavudisk-server/guide COMPONENT server)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zavudisk-server COMPONENT server
  FILES_MATCHING PATTERN "*.png" PATTERN "*@*" EXCLUDE PATTERN "guide" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/guide/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zavudisk-client/guide COMPONENT client
  FILES_MATCHING PATTERN "README.md" PATTERN "student.*")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zavudisk-client COMPONENT client
  FILES_MATCHING PATTERN "client-*.png" PATTERN "guide" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavudisk)
set(CPACK_PACKAGE_VENDOR "zavuDisk")
set(CPACK_PACKAGE_CONTACT "${ZAVU_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL server client)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zavudisk-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "zavuDisk class-room disk server
The teacher's program (classes, students, time table, packing the
students' work) and zavuserver-headless with a systemd unit for a machine
without a desktop.")
# Qt's platform plugins are loaded, not linked; adduser for the service account.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "qt6-qpa-plugins, xdg-utils, adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/server/postinst
  ${CMAKE_CURRENT_LIST_DIR}/server/prerm
  ${CMAKE_CURRENT_LIST_DIR}/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME zavudisk-client)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "zavuDisk class-room disk client
The student's program: logs in to the class-room server and shows the own
disk and the class resources as two folders (FUSE).")
# fusermount3 mounts the drives; xdg-open shows them in the file manager.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "fuse3, qt6-qpa-plugins, xdg-utils")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")

include(CPack)
