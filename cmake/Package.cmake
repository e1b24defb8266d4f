# What `cmake --install` puts in place besides the programs (their folders install those),
# and the Debian package made from it with `cpack -G DEB` in a build folder (README).
include(GNUInstallDirs)

# The AdrIS dissector where Wireshark looks for system-wide Lua plugins
# (/usr/lib/<multiarch>/wireshark/plugins on Debian).
set(klv05_wireshark_plugins lib/wireshark/plugins)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(klv05_wireshark_plugins lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/adris.lua DESTINATION ${klv05_wireshark_plugins})

# framework/system_package.h names the same package: a program installed from it leaves
# its updates to the package manager and keeps its settings in the user's folder.
set(CPACK_PACKAGE_NAME klv05-konfig)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KLV05_Konfig maintainers <klv05@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configurator of the KLV05 LED driver module on an AdrIS bus")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "KLV05_Konfig finds the KLV05 module on a serial AdrIS master/slave bus, edits the light "
  "programme of its 15 outputs, previews one output on the device and stores the "
  "configuration in the module's flash through its bootloader. klv05ctl does the same from "
  "a shell (port doctor, support bundle, production line, bus monitor with Wireshark "
  "captures); the AdrIS dissector for Wireshark is included.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # klv05-konfig_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so not seen in the programs' links: Qt's Polish texts for the standard
# buttons, Wireshark for the dissector.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wireshark | tshark")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
