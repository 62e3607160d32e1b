# The .deb that `make package` builds next to the installer (src/installer/make_deb.sh
# fills package/deb-root from the build's bin folder first, so the package holds the
# desktop program once it is built and goes without it before). Packed as a ready tree:
# CMake's own install target would clash with the `install` program's name.
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "${CMAKE_BINARY_DIR}/package/deb-root;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_NAME blockwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Blockwright")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Puts together, keeps, shares and starts Minecraft modpacks")
set(CPACK_PACKAGE_DESCRIPTION
    "Blockwright records a modpack (a game version with mods, maps and shader
packs), downloads and unpacks every file into the pack's own game folder and
starts the game. Packs can be shared by extraction code. blockwright-cli does
the same from a terminal.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Blockwright developers <dev@blockwright.invalid>")
# "games" is for games themselves (in /usr/games); this program keeps and starts them.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the programs link, worked out from the files themselves...
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/package/deb-root/usr/lib/blockwright)
# ...and what they load at run time without linking it: Qt's display and picture plugins,
# the browser engine's helper process, the CJK fonts the windows are laid out for, and the
# desktop's opener for the links and folders the program hands on.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6, fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, dbus-user-session")
# deploy.ini in /etc is the administrator's to change: an upgrade keeps their edits.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/deb-control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
