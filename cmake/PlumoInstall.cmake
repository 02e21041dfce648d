# What `cmake --install` puts in place besides the programs and plug-ins: the interface header and
# frame helpers, a CMake package (the plug-in helper, the version scripts and private_runtime.cpp)
# and a pkg-config file for building plug-ins elsewhere: the SDK, packaged apart as plumo-dev.
include(CMakePackageConfigHelpers)

set(PLUMO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/plumo)

install(FILES include/plumo/plumo.h include/plumo/frame.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/plumo COMPONENT dev)

install(TARGETS plumo_interface EXPORT plumoTargets COMPONENT dev)
install(EXPORT plumoTargets NAMESPACE plumo:: DESTINATION ${PLUMO_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(cmake/plumoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/plumoConfig.cmake
  INSTALL_DESTINATION ${PLUMO_INSTALL_CMAKEDIR}
  PATH_VARS PLUMO_INSTALL_PLUGINDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/plumoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plumoConfig.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/plumoConfigVersion.cmake
        cmake/PlumoPlugin.cmake cmake/sink.map cmake/source.map cmake/private_runtime.cpp
        DESTINATION ${PLUMO_INSTALL_CMAKEDIR} COMPONENT dev)

# The pkg-config file finds the prefix from its own place, so the tree can be installed anywhere.
file(RELATIVE_PATH PLUMO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PLUMO_PC_TO_PREFIX "${PLUMO_PC_TO_PREFIX}")
configure_file(cmake/plumo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plumo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plumo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)
