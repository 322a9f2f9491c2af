# Install layout and the Debian package (cpack -G DEB).
#
# Kalvo finds Mirtan and Kalvo.pdf next to itself, so the three share one program folder (lib/kalvo); bin/ holds
# relative links to the two programs and kalvo-cli itself. kalvo-cli hands the commands it does not run to
# kalvo-cli-full, which it finds in ../lib/kalvo from its own folder (cli/front_main.cpp). Nothing of the test
# equipment (virtual card, simulated middleware, fakes, scripts) is installed.
include(GNUInstallDirs)

set(KALVO_RELEASE_DATE "2026-12-14" CACHE STRING "Date of this release, for the AppStream metainfo")
# Debian keeps programs' private folders directly under /usr/lib, not under the multiarch folder.
set(kalvo_program_dir "lib/kalvo")
set(kalvo_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/kalvo")

install(TARGETS kalvo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kalvo-cli-full RUNTIME DESTINATION ${kalvo_program_dir})

if(KALVO_BUILD_GUI)
  install(TARGETS Kalvo Mirtan RUNTIME DESTINATION ${kalvo_program_dir})
  install(FILES ${CMAKE_BINARY_DIR}/bin/Kalvo.pdf DESTINATION ${kalvo_program_dir})

  # bin/kalvo -> ../lib/kalvo/Kalvo: the program still sees its own folder, since Qt resolves the link.
  file(RELATIVE_PATH kalvo_link_target "/${CMAKE_INSTALL_BINDIR}" "/${kalvo_program_dir}")
  foreach(pair "kalvo;Kalvo" "mirtan;Mirtan")
    list(GET pair 0 link)
    list(GET pair 1 program)
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${link}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(CREATE_LINK \"${kalvo_link_target}/${program}\" \"\${link}\" SYMBOLIC)
      message(STATUS \"Installing: \${link} -> ${kalvo_link_target}/${program}\")")
  endforeach()

  set(packaging ${PROJECT_SOURCE_DIR}/packaging)
  install(FILES ${packaging}/org.example.Kalvo.desktop ${packaging}/org.example.Mirtan.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${packaging}/org.example.Kalvo.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/packaging/org.example.Kalvo.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/org.example.Kalvo.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${packaging}/icons/kalvo.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME org.example.Kalvo.svg)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${packaging}/icons/kalvo-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME org.example.Kalvo.png)
  endforeach()

  # The reminder (docs/reminder.md): at login through the XDG autostart entry, once a day through the systemd
  # user timer, enabled for every user by its link in timers.target.wants.
  install(TARGETS kalvo-reminder RUNTIME DESTINATION ${kalvo_program_dir})
  install(FILES ${packaging}/org.example.Kalvo.Reminder.desktop DESTINATION /etc/xdg/autostart)
  install(FILES ${packaging}/kalvo-reminder.service ${packaging}/kalvo-reminder.timer
          DESTINATION lib/systemd/user)
  install(CODE "
    set(wants \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/timers.target.wants\")
    file(MAKE_DIRECTORY \"\${wants}\")
    file(CREATE_LINK ../kalvo-reminder.timer \"\${wants}/kalvo-reminder.timer\" SYMBOLIC)")
endif()

# Manual pages and the Debian documentation files (copyright, compressed changelog).
foreach(page kalvo.1 mirtan.1 kalvo-cli.1)
  if(page STREQUAL "kalvo-cli.1" OR KALVO_BUILD_GUI)
    set(gz ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/man/${page} > ${gz}
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${page} VERBATIM)
    list(APPEND kalvo_packaging_outputs ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(kalvo_packaging ALL DEPENDS ${kalvo_packaging_outputs} ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${kalvo_doc_dir})
install(FILES ${changelog_gz} DESTINATION ${kalvo_doc_dir})

set(CPACK_PACKAGE_NAME "kalvo")
set(CPACK_PACKAGE_VENDOR "Kalvo developers")
set(CPACK_PACKAGE_CONTACT "Kalvo developers <kalvo@example.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PIN and certificate manager for health-professional smart cards")
set(CPACK_PACKAGE_DESCRIPTION "Kalvo shows the state of a health-professional smart card in a PC/SC
reader: the tries left of its PIN, PUK, signature PIN and transport PIN,
and the certificates of its two PKCS#11 tokens with a warning before they
expire. It verifies, changes and unblocks the PIN and verifies, changes
and activates the signature PIN.
.
Mirtan, its companion, downloads the card issuer's list of CA certificates
over HTTPS and adds the missing ones to the user's trusted root store (the
NSS database in ~/.pki/nssdb). kalvo-cli shows the same information on the
command line.
.
The card's PKCS#11 module comes from the card issuer and is not part of
this package.")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kalvo.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries' dependencies: Qt's Slovenian texts (qt_sl.qm), which both programs load at their start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pcscd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "opensc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The reminder's autostart entry under /etc is a configuration file that an administrator may change or remove.
if(KALVO_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
endif()
include(CPack)
