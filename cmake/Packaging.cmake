# `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install` installs.
# The libraries the program links come from dpkg-shlibdeps; what it uses without linking is named
# here: the browser's helper process, the Korean font, Qt's Korean texts for its standard dialogs,
# the system's CA certificates.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovek-map-update)
set(CPACK_PACKAGE_VENDOR TOVEK)
set(CPACK_PACKAGE_CONTACT "TOVEK <support@tovek.co.kr>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download your car's navigation map update onto a USB stick")
set(CPACK_PACKAGE_DESCRIPTION "TOVEK MAP Update brings the newest navigation map of a car onto a USB stick:
it looks the vehicle up by the last seven characters of its VIN, can format the stick FAT32,
and downloads every map file with resume, pause and an MD5 check of each file.")
# All four parts: the program compares its own version with the service's, and so should apt.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, fonts-nanum, qt6-translations-l10n, ca-certificates")
# Formatting as an ordinary user goes through the desktop's disk service; the installer of an
# update is handed to the desktop's opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
