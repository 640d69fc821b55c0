# What a user installs: `cmake --build <build> --target package` on a Release
# build makes a Debian package (and an RPM where rpmbuild is installed).
#
# Packaged layout, under /usr:
#   lib/zorvs/zorvs                          the application
#   lib/zorvs/zorvs-backend/zorvs-backend    the backend, where the bridge looks for it
#   lib/zorvs/zorvs-backend/VERSION
#   bin/zorvs -> ../lib/zorvs/zorvs          a relative link, so an unpacked copy runs too
#   share/applications/zorvs.desktop
#   share/icons/hicolor/{32x32,128x128,256x256}/apps/zorvs.png
#   share/doc/zorvs/{copyright,changelog.gz}
#
# The application finds its backend beside its own executable (/proc/self/exe
# resolves the link), so it must not be installed on its own into bin/.

set(ZORVS_PACKAGE_CONTACT "Zorvs developers <maintainers@zorvs.app>"
    CACHE STRING "Maintainer named in the packages")
set(ZORVS_PACKAGE_SUMMARY "Personal AI agents with memory, voice and a wallet"
    CACHE STRING "One-line description of the packages")

set(ZORVS_APP_DIR lib/zorvs)
set(ZORVS_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/cmake/packaging)
set(ZORVS_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS zorvs RUNTIME DESTINATION ${ZORVS_APP_DIR})
# The page's processes load it from beside the program, to make themselves non-dumpable.
install(TARGETS zorvs-web-extension LIBRARY DESTINATION ${ZORVS_APP_DIR}/zorvs-web-extension)
# Preloaded into the engine's other processes, the network process among them, for the same end.
install(TARGETS zorvs-not-dumpable LIBRARY DESTINATION ${ZORVS_APP_DIR}/zorvs-process-hook)
if(TARGET zorvs-backend)
  install(TARGETS zorvs-backend RUNTIME DESTINATION ${ZORVS_APP_DIR}/zorvs-backend)
  install(FILES ${CMAKE_SOURCE_DIR}/backend/VERSION DESTINATION ${ZORVS_APP_DIR}/zorvs-backend)
endif()

file(MAKE_DIRECTORY ${ZORVS_PACKAGING_OUT})
file(CREATE_LINK ../lib/zorvs/zorvs ${ZORVS_PACKAGING_OUT}/zorvs SYMBOLIC)
install(FILES ${ZORVS_PACKAGING_OUT}/zorvs DESTINATION bin)

install(FILES ${ZORVS_PACKAGING_DIR}/zorvs.desktop DESTINATION share/applications)
# The bundle's icons; 128x128@2x is the 256 px one.
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 source)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/web/icons/${source} DESTINATION share/icons/hicolor/${size}/apps RENAME zorvs.png)
endforeach()

# Debian policy wants a copyright file and a compressed changelog in every package.
string(TIMESTAMP ZORVS_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${ZORVS_PACKAGING_DIR}/changelog.in ${ZORVS_PACKAGING_OUT}/changelog @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${ZORVS_PACKAGING_OUT}/changelog.gz
                   COMMAND ${GZIP} -9nf -k ${ZORVS_PACKAGING_OUT}/changelog
                   DEPENDS ${ZORVS_PACKAGING_OUT}/changelog VERBATIM)
add_custom_target(zorvs-package-docs ALL DEPENDS ${ZORVS_PACKAGING_OUT}/changelog.gz)
install(FILES ${ZORVS_PACKAGING_DIR}/copyright ${ZORVS_PACKAGING_OUT}/changelog.gz DESTINATION share/doc/zorvs)

set(CPACK_PACKAGE_NAME zorvs)
set(CPACK_PACKAGE_VENDOR "Zorvs")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZORVS_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZORVS_PACKAGE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
    "Zorvs is a desktop application in which you create, keep and talk to\npersonal AI agents. Each one has an identity, a memory kept as a chain of\nblocks, relationships, skills, games, a voice and a Bitcoin Cash wallet.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
find_program(RPMBUILD rpmbuild)
if(RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()

# lintian (scripts/check-package.sh fails on any error) keeps one warning:
#   no-manual-page usr/bin/zorvs: the program takes no options and reads no
#   setting; it is started from its menu entry, so a manual page would be empty.
#
# The libraries come from dpkg-shlibdeps; the programs the backend runs are
# recommended, not required: without one, its feature fails with a message.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "espeak-ng, sox, libsox-fmt-mp3, pocketsphinx, pocketsphinx-en-us, stockfish, alsa-utils")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# No /usr/lib/.build-id links: the package holds the layout above and nothing else.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
# rpmbuild here has no Suggests or Recommends; the RPM's dependencies are the
# libraries rpm finds itself.
# Directories the system already owns stay out of the package's file list.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/icons /usr/share/icons/hicolor
    /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
    /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
    /usr/share/icons/hicolor/256x256 /usr/share/icons/hicolor/256x256/apps)

include(CPack)

# The package's check (scripts/check-package.sh): lintian, desktop-file-validate,
# the file list, and the unpacked package started on a virtual display. Only a
# Release build without automation makes the package that ships.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT ZORVS_AUTOMATION)
  add_test(NAME package.check COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package.check PROPERTIES LABELS package TIMEOUT 900)
endif()
