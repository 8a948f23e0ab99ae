# What `cmake --install` puts where (GNUInstallDirs), and the Debian package
# that cpack makes of it (scripts/package).
#
#   bin/                          corvalis, corvalis-cli
#   share/corvalis/               Corvalis.html (what Help opens)
#   share/applications/           the menu entry
#   share/metainfo/               the AppStream metadata
#   share/icons/hicolor/          the icon, as SVG and PNG
#   share/man/man1/               one page per executable
#   share/doc/corvalis/           copyright and changelog
#
# The data folder is found from the executable's folder at run time (see
# src/app/program_folders.h), so the tree may be installed under any prefix.

set(CORVALIS_DATA_DIR ${CMAKE_INSTALL_DATADIR}/corvalis)
set(CORVALIS_GEN_DIR ${CMAKE_BINARY_DIR}/install-files)
file(MAKE_DIRECTORY ${CORVALIS_GEN_DIR})

install(TARGETS corvalis-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(CORVALIS_GUI)
  install(TARGETS corvalis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/help/Corvalis.html DESTINATION ${CORVALIS_DATA_DIR})
  install(FILES ${CMAKE_SOURCE_DIR}/res/${CORVALIS_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/res/${CORVALIS_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The icon: the SVG as drawn, and PNG renderings of it for the sizes menus
  # and docks ask for.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(icon_outputs)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${CORVALIS_GEN_DIR}/icons/${size}x${size}/corvalis.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVALIS_GEN_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/res/corvalis.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/res/corvalis.svg
      COMMENT "Rendering the ${size}x${size} icon")
    list(APPEND icon_outputs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(corvalis_icons ALL DEPENDS ${icon_outputs})
  install(FILES ${CMAKE_SOURCE_DIR}/res/corvalis.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# Manual pages: scdoc sources, converted and compressed at build time.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
set(man_pages corvalis-cli)
if(CORVALIS_GUI)
  list(APPEND man_pages corvalis)
endif()
set(man_outputs)
foreach(page ${man_pages})
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1.scd)
  set(roff ${CORVALIS_GEN_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${roff} ${roff}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVALIS_GEN_DIR}/man
    COMMAND ${SCDOC} < ${source} > ${roff}
    COMMAND ${GZIP} -9nc ${roff} > ${roff}.gz
    DEPENDS ${source}
    COMMENT "Writing the manual page ${page}(1)")
  list(APPEND man_outputs ${roff}.gz)
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(corvalis_man ALL DEPENDS ${man_outputs})

# What Debian asks of every package in its documentation folder.
set(changelog ${CORVALIS_GEN_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/docs/changelog > ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/changelog)
add_custom_target(corvalis_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} ${CMAKE_SOURCE_DIR}/docs/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvalis)

# The Debian package: corvalis_<version>_amd64.deb, its Depends worked out by
# dpkg-shlibdeps from the libraries the executables link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvalis")
set(CPACK_PACKAGE_CONTACT "Corvalis maintainers <maintainers@corvalis.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Outlook PST files to Outlook MSG files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Corvalis turns Outlook personal folder files (PST) into Outlook message
files (MSG), one file per item, mirroring the store's folder tree, with a
date filter, progress, Stop and a session log. It reads PST files and
writes MSG files itself; Outlook is not needed.

The package holds the desktop program (corvalis) and a command-line front
end over the same engine (corvalis-cli) for scripted conversions.")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.corvalis.example/pst-to-msg")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

# Immediate binding (full RELRO) for what the package ships, as Debian's
# hardening asks.
target_link_options(corvalis-cli PRIVATE LINKER:-z,relro,-z,now)
if(CORVALIS_GUI)
  target_link_options(corvalis PRIVATE LINKER:-z,relro,-z,now)
endif()
