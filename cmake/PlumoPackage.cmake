# `make package` (the package preset, a tree configured for /usr, then `cpack --preset package`):
# plumo_<version>_amd64.deb with the programs, plug-ins, manual pages, completion and documentation,
# and plumo-dev_<version>_amd64.deb with the SDK. dpkg-shlibdeps works out what each needs.
set(PLUMO_PACKAGE_MAINTAINER "plumo developers <plumo-dev@lists.plumo.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(plumo_docdir ${CMAKE_INSTALL_DATADIR}/doc/plumo)
set(plumo_dev_docdir ${CMAKE_INSTALL_DATADIR}/doc/plumo-dev)

# Every Debian package carries its copyright and changelog; the changelog is dated when this tree
# was configured (or at SOURCE_DATE_EPOCH, for a reproducible package).
string(TIMESTAMP PLUMO_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(plumo_changelog ${CMAKE_CURRENT_BINARY_DIR}/package/changelog)
configure_file(cmake/package/changelog.in ${plumo_changelog} @ONLY)
add_custom_command(OUTPUT ${plumo_changelog}.gz
  COMMAND gzip -9n -c ${plumo_changelog} > ${plumo_changelog}.gz
  DEPENDS ${plumo_changelog} VERBATIM)
add_custom_target(plumo_package_changelog ALL DEPENDS ${plumo_changelog}.gz)
foreach(component_docdir IN ITEMS "runtime;${plumo_docdir}" "dev;${plumo_dev_docdir}")
  list(GET component_docdir 0 component)
  list(GET component_docdir 1 docdir)
  install(FILES cmake/package/copyright ${plumo_changelog}.gz DESTINATION ${docdir}
          COMPONENT ${component})
endforeach()

install(FILES README.md DESTINATION ${plumo_docdir})
install(FILES examples/selftest.json examples/demo.json examples/packets.jsonl
        DESTINATION ${plumo_docdir}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plumo)
set(CPACK_PACKAGE_VENDOR "The plumo authors")
# Each package's description below starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${PLUMO_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME plumo)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "trace-monitoring host with capture and NATS plug-ins
plumo moves trace packets from a source plug-in to sink plug-ins. This package
holds the reference host plumo-run, which runs a pipeline given as a JSON file
or on its command line, plumo-inspect, which describes and checks plug-in
files, and the plug-ins: live capture and pcap files (libpcap), NATS and
JetStream publishing and reading (libnats), replay of recorded packets, text
files, standard output and test plug-ins.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME plumo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "plumo (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "plumo plug-in development files
The plumo plug-in interface (a plain C header), the C++ export frames, the
version scripts, a CMake package with a helper that builds a plug-in the way
the shipped ones are built, and a pkg-config file.")
include(CPack)

# A tree configured for /usr checks its packages: built, checked by lintian, unpacked and used.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  enable_testing()
  add_test(NAME package_test COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh
           ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${CMAKE_LIBRARY_ARCHITECTURE})
endif()
