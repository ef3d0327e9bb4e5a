# What `cmake --install` puts in place (prefix and DESTDIR honoured), and the
# Debian package CPack builds from it.
include(GNUInstallDirs)

install(TARGETS pellgate pelldocprint pellreg pellprint pellstore pelltrace logscope faxsim pellsend mailinspect mailcompose
                pellmail
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The transport plug-in: pellmail looks for it in ../lib/pellgate/transport
# beside itself (a folder below lib/pellgate, so no ldconfig call is added).
install(TARGETS pelltrans LIBRARY DESTINATION lib/pellgate/transport)
# Templates, cover pages and the print command table; the web assets and
# text tables are compiled into pellgate.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/templates ${PROJECT_SOURCE_DIR}/resources/frontpage
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pellgate)
install(FILES ${PROJECT_SOURCE_DIR}/resources/printto.inf DESTINATION ${CMAKE_INSTALL_DATADIR}/pellgate)

# Man pages and units name installed paths, so they are filled in at install
# time: `cmake --install --prefix` and CPack's /usr both give the right ones.
file(GLOB pell_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-8])
set(pell_units ${PROJECT_SOURCE_DIR}/dist/systemd/pellgate.service.in:lib/systemd/user
               ${PROJECT_SOURCE_DIR}/dist/systemd/pellgate@.service.in:lib/systemd/system)
install(CODE "
  set(VERSION \"${PROJECT_VERSION}\")
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(DATADIR \"\${prefix}/${CMAKE_INSTALL_DATADIR}\")
  set(CMAKE_INSTALL_FULL_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
  foreach(page ${pell_man_pages})
    get_filename_component(name \${page} NAME)
    string(REGEX REPLACE \".*[.]([1-8])$\" \"\\\\1\" section \${name})
    configure_file(\${page} \"\$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_MANDIR}/man\${section}/\${name}\" @ONLY)
  endforeach()
  foreach(unit ${pell_units})
    string(REPLACE \":\" \";\" parts \${unit})
    list(GET parts 0 source)
    list(GET parts 1 directory)
    get_filename_component(name \${source} NAME_WLE)
    configure_file(\${source} \"\$ENV{DESTDIR}\${prefix}/\${directory}/\${name}\" @ONLY)
  endforeach()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pellgate developers <pellgate@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mail-to-fax gateway with SMTP and POP3 servers")
set(CPACK_PACKAGE_DESCRIPTION "Turns mails from registered fax users into faxes through a fax program's printer, and forwards received faxes by mail. Includes the trace viewer logscope, the registry tool pellreg, the print queue tool pellprint and the fax program stand-in faxsim.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/pellgate")
# Shared libraries by dpkg-shlibdeps; the programs the gateway starts by name
# are declared by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ghostscript, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-writer-nogui, libreoffice-calc-nogui, cups-client")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build tree; gzip keeps the build quick.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
