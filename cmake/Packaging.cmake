# Install rules and the Debian package: `cpack -G DEB` in the build folder (scripts/package.sh) makes
# one .deb with the binary, the console pages and bridge templates, a hardened systemd unit, the
# settings file /etc/default/<package> and the maintainer scripts that create the service's user and
# state directory. The layout is the package's: everything under /usr, /etc and /lib/systemd.

set(CORVITH_PACKAGE corvith-login-appliance)
# Installing (and cpack) takes what is built and does not build every test and benchmark first:
# scripts/package.sh builds the appliance and the package's generated files before it runs cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CORVITH_PACKAGE_PREFIX /usr)

# Values the files in packaging/ are filled with.
set(PACKAGE ${CORVITH_PACKAGE})
string(TOUPPER ${CORVITH_PACKAGE} PACKAGE_UPPER)
set(VERSION ${PROJECT_VERSION})
set(BIN_DIR ${CORVITH_PACKAGE_PREFIX}/bin)
set(DATA_DIR ${CORVITH_PACKAGE_PREFIX}/share/${CORVITH_PACKAGE})
set(DOC_DIR ${CORVITH_PACKAGE_PREFIX}/share/doc/${CORVITH_PACKAGE})
set(STATE_DIR /var/lib/${CORVITH_PACKAGE})
# The shard bridge, shipped in the same package: its binary, template unit and configuration folder.
set(BRIDGE corvith-shard-bridge)
string(TOUPPER ${BRIDGE} BRIDGE_UPPER)
set(BRIDGE_CONFIG_DIR /etc/${BRIDGE})

set(packaging ${CMAKE_SOURCE_DIR}/packaging)
set(generated ${CMAKE_BINARY_DIR}/packaging)
configure_file(${packaging}/service.in ${generated}/${CORVITH_PACKAGE}.service @ONLY)
configure_file(${packaging}/default.in ${generated}/default/${CORVITH_PACKAGE} @ONLY)
configure_file(${packaging}/man.in ${generated}/${CORVITH_PACKAGE}.8 @ONLY)
configure_file(${packaging}/bridge-service.in ${generated}/${BRIDGE}@.service @ONLY)
configure_file(${packaging}/bridge-man.in ${generated}/${BRIDGE}.8 @ONLY)
foreach(script postinst prerm postrm conffiles)
  configure_file(${packaging}/${script}.in ${generated}/control/${script} @ONLY)
endforeach()

# Debian wants manual pages and changelogs compressed reproducibly (gzip -9n).
function(corvith_gzip source target)
  add_custom_command(OUTPUT ${target} COMMAND gzip -9nc ${source} > ${target} DEPENDS ${source} VERBATIM)
endfunction()
corvith_gzip(${generated}/${CORVITH_PACKAGE}.8 ${generated}/${CORVITH_PACKAGE}.8.gz)
corvith_gzip(${generated}/${BRIDGE}.8 ${generated}/${BRIDGE}.8.gz)
corvith_gzip(${packaging}/changelog ${generated}/changelog.gz)
add_custom_target(package-files ALL DEPENDS ${generated}/${CORVITH_PACKAGE}.8.gz ${generated}/${BRIDGE}.8.gz
                                            ${generated}/changelog.gz)

# The binaries go to /usr/bin (the appliance under the package's name), stripped of their debugging
# sections, with relocations resolved at start and then read-only (Debian's "bindnow" hardening).
install(PROGRAMS $<TARGET_FILE:login-appliance> DESTINATION bin RENAME ${CORVITH_PACKAGE})
install(PROGRAMS $<TARGET_FILE:corvith-shard-bridge> DESTINATION bin)
foreach(binary ${CORVITH_PACKAGE} ${BRIDGE})
  install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded --remove-section=.comment
                                --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${binary}\"
                                COMMAND_ERROR_IS_FATAL ANY)")
endforeach()
target_link_options(login-appliance PRIVATE LINKER:-z,relro,-z,now)
target_link_options(corvith-shard-bridge PRIVATE LINKER:-z,relro,-z,now)
install(DIRECTORY Web Features DESTINATION share/${CORVITH_PACKAGE})
# README.md keeps its links: docs/ beside it, as in the repository.
install(FILES README.md ${packaging}/copyright ${generated}/changelog.gz DESTINATION share/doc/${CORVITH_PACKAGE})
install(DIRECTORY docs/ DESTINATION share/doc/${CORVITH_PACKAGE}/docs)
install(FILES ${generated}/${CORVITH_PACKAGE}.8.gz ${generated}/${BRIDGE}.8.gz DESTINATION share/man/man8)
install(FILES ${generated}/${CORVITH_PACKAGE}.service ${generated}/${BRIDGE}@.service DESTINATION /lib/systemd/system)
# Settings may hold the directory API key: readable by root only (systemd reads it before it drops to
# the service's user).
install(FILES ${generated}/default/${CORVITH_PACKAGE} DESTINATION /etc/default
        PERMISSIONS OWNER_READ OWNER_WRITE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVITH_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvith")
set(CPACK_PACKAGE_CONTACT "Corvith Appliance Maintainers <maintainers@corvith.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "federated login proxy appliance for Ultima Online shards")
# Joined with string(CONCAT): set() would make a list, and removing its separators took the text's
# own semicolon with them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Gives Ultima Online game clients a single login address for many\n"
    "independently run shards. Shards register and heartbeat over a signed TCP\n"
    "control channel; a client's login is replayed to every live shard and the\n"
    "client picks from the shards that accepted it. Operators manage shards and\n"
    "users in a cookie-authenticated web console. Runs as a hardened systemd\n"
    "service.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CORVITH_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvith.net/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser for the postinst (deb-systemd-helper and deb-systemd-invoke come with the essential
# init-system-helpers).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The directory publisher checks the directory's certificate against the system trust store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${generated}/control/postinst ${generated}/control/prerm ${generated}/control/postrm
    ${generated}/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES FALSE)
include(CPack)

# The package built, checked (contents, lintian, systemd-analyze verify) and its binary run unpacked;
# the test of the unpacked binary runs only from there, so it is not one of ctest's own tests.
add_executable(installed-package-tests tests/package/InstalledPackageTests.cpp)
target_link_libraries(installed-package-tests PRIVATE corvith_fixtures GTest::gtest GTest::gtest_main)
target_precompile_headers(installed-package-tests REUSE_FROM corvith_common)
add_test(NAME debian-package COMMAND ${CMAKE_SOURCE_DIR}/tests/package/package-test.sh ${CMAKE_BINARY_DIR}
         $<TARGET_FILE:installed-package-tests>)
set_tests_properties(debian-package PROPERTIES LABELS package TIMEOUT 300)
