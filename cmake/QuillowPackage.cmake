# The Debian package (scripts/package): `cpack -G DEB` in the build folder makes
# quillow_<version>_<architecture>.deb of everything `cmake --install` puts in place, under
# /usr, its programs and library stripped, their debugging information in a separate
# quillow-dbgsym_<version>_<architecture>.ddeb (under /usr/lib/debug/.build-id/, where
# error.log's code locations look for it).
# The library packages it depends on come from what its programs and the provider link
# (dpkg-shlibdeps); the ones needed only at run time are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vornex)
set(CPACK_PACKAGE_CONTACT "Vornex <${QUILLOW_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "find and remove duplicate e-mails, contacts and calendar items")
set(CPACK_PACKAGE_DESCRIPTION
  "Quillow finds and removes duplicate e-mails, contacts, appointments, tasks,
journal entries and notes in Maildir stores with vCard and iCalendar files.
Duplicates are reviewed with a preview, then moved to the deleted-items
folder or another folder, marked with a subject prefix, or merged into the
item that stays.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLOW_WEB_HOST}/quillow-outlook-duplicate-remover")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-email hands error reports to the mail program; Qt needs a platform plugin to draw.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, qt6-qpa-plugins")
# Splits off the debugging information and strips the files itself.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
include(CPack)
