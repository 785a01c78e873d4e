# Install rules and the two Debian packages an administrator installs (scripts/package.sh):
#   clientupdater           the client side: updater.exe and "servintf.dll" as the template of a
#                           client's program folder, and the share_update / server_update tools;
#   clientupdater-appserver the reference application server as a sandboxed systemd service.
# The version is the project's own (CMakeLists.txt), the one the version blocks carry.

include(GNUInstallDirs)

set(UPDATER_TEMPLATE_DIR lib/clientupdater/program)
set(pkg ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS updater_exe RUNTIME DESTINATION ${UPDATER_TEMPLATE_DIR} COMPONENT client)
install(TARGETS servintf LIBRARY DESTINATION ${UPDATER_TEMPLATE_DIR} COMPONENT client)
install(TARGETS share_update server_update RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
# The documents keep their relative links: README.md beside its docs/ folder.
file(GLOB updater_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES README.md ${pkg}/copyright DESTINATION share/doc/clientupdater COMPONENT client)
install(FILES ${updater_docs} DESTINATION share/doc/clientupdater/docs COMPONENT client)

install(TARGETS appserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${pkg}/appserver/appserver.service DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${pkg}/appserver/appserver.default DESTINATION /etc/default RENAME appserver COMPONENT server)
install(FILES ${pkg}/appserver/resources.xml DESTINATION /etc/appserver COMPONENT server)
install(FILES README.md ${pkg}/copyright DESTINATION share/doc/clientupdater-appserver COMPONENT server)
install(FILES ${updater_docs} DESTINATION share/doc/clientupdater-appserver/docs COMPONENT server)

# Debian wants a compressed changelog in each package's documentation folder.
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
file(WRITE ${changelog}.in
  "clientupdater (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ClientUpdater developers <updater@localhost>  Tue, 15 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND gzip -9nc ${changelog}.in > ${changelog}.gz
  DEPENDS ${changelog}.in)
add_custom_target(package_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION share/doc/clientupdater COMPONENT client)
install(FILES ${changelog}.gz DESTINATION share/doc/clientupdater-appserver COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "ClientUpdater developers <updater@localhost>")
set(CPACK_PACKAGE_VENDOR "ClientUpdater developers")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME clientupdater)
# One string each: set() with several strings would make a list, and dpkg would show its ";".
string(CONCAT CPACK_COMPONENT_CLIENT_DESCRIPTION
  "Keeps a desktop client's program folder in step with a server\n"
  "updater.exe compares a client's program folder with the reference copy an application\n"
  "server publishes (or a shared folder holds), swaps changed files in under a transaction\n"
  "that rolls back on any error, and starts the client again. The template of a program\n"
  "folder (updater.exe, servintf.dll) is installed under /usr/${UPDATER_TEMPLATE_DIR}.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME clientupdater-appserver)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54)")
string(CONCAT CPACK_COMPONENT_SERVER_DESCRIPTION
  "Reference application server for client updates\n"
  "appserver publishes a reference folder for client updates over HTTP and CORBA and answers\n"
  "the session, job and dataset requests of the client. It runs as the systemd service\n"
  "appserver.service under its own system user, configured in /etc/default/appserver.")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/default/appserver\n/etc/appserver/resources.xml\n")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${pkg}/appserver/postinst ${pkg}/appserver/prerm ${pkg}/appserver/postrm
  ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
