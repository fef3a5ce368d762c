# Installing (cmake --install <build> --prefix <dir>) and the Debian package
# (cmake --build <build> --target package-deb).
#
# Installed: the program in bin/, its desktop entry, its icon, and the MIME type of
# ".sml" documents, so file managers list the program in their menus and open set-ups
# with it. The caches those folders feed (desktop database, MIME database, icon cache)
# are refreshed by the system's package triggers when the Debian package is installed;
# after a manual install into a home or /usr/local prefix run
#   update-mime-database <prefix>/share/mime && update-desktop-database <prefix>/share/applications
include(GNUInstallDirs)

# Installing and packaging take what the program's target built; they do not build every
# target of the folder first (the tests, benchmarks and fixtures have no place in them).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# Debian keeps a package's documents in a folder named after the package.
set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quarniva-plexadra)

# Who answers for the package; a distributor building it sets their own.
set(QUARNIVA_PACKAGE_MAINTAINER "Quarniva Plexadra developers <developers@quarniva-plexadra.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(QUARNIVA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS QuarnivaPlexadra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUARNIVA_PACKAGING_DIR}/quarniva-plexadra.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUARNIVA_PACKAGING_DIR}/quarniva-plexadra.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${QUARNIVA_PACKAGING_DIR}/quarniva-plexadra.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${QUARNIVA_PACKAGING_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog goes in compressed the way Debian's tools expect (best compression, no
# name or time stamp inside).
set(QUARNIVA_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${QUARNIVA_CHANGELOG_GZ}
    COMMAND gzip -9 -n -c ${QUARNIVA_PACKAGING_DIR}/changelog > ${QUARNIVA_CHANGELOG_GZ}
    DEPENDS ${QUARNIVA_PACKAGING_DIR}/changelog
    VERBATIM)
add_custom_target(quarniva_changelog ALL DEPENDS ${QUARNIVA_CHANGELOG_GZ})
# A build of the program alone (the ThreadSanitizer build's) installs it too.
add_dependencies(QuarnivaPlexadra quarniva_changelog)
install(FILES ${QUARNIVA_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package version: keep it in step with AppSettings::applicationVersion.
set(CPACK_PACKAGE_NAME "quarniva-plexadra")
set(CPACK_PACKAGE_VERSION "1.0.1")
set(CPACK_PACKAGE_VENDOR "Quarniva")
set(CPACK_PACKAGE_CONTACT "${QUARNIVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Build and run MIDI processing set-ups")
# Lines of the long description stay under 80 characters (Debian's rule).
set(CPACK_PACKAGE_DESCRIPTION
    "Blocks on a canvas (MIDI devices, internal MIDI blocks, LV2 and VST3\nplug-ins) wired port to port; the set-up runs inside the audio device\ncallback. Also renders MIDI files through a set-up and runs set-ups\nwithout a window.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "quarniva-plexadra")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_LICENSE "GPL-3")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/quarniva-plexadra")
# Library dependencies come from the binary (dpkg-shlibdeps). Named here: the fonts it
# draws with, and the X11 libraries its windows need, which the framework opens at run
# time (so the binary does not list them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-dejavu-core, libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2, x42-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)

# A named target for the package; "package" (CPack's own) does the same.
add_custom_target(package-deb
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DEPENDS QuarnivaPlexadra
    COMMENT "Building the Debian package"
    VERBATIM)
