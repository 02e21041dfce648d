# Builds a plumo plug-in deliverable. Used by this project and installed with its CMake package,
# so that plug-ins written elsewhere are built the same way.
include_guard(GLOBAL)
cmake_policy(SET CMP0069 NEW)  # INTERPROCEDURAL_OPTIMIZATION honoured for every compiler
include(CheckIPOSupported)

set(PLUMO_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED PLUMO_STATIC_RUNTIME)
  set(PLUMO_STATIC_RUNTIME ON)
endif()
# Where plug-ins are installed: <libdir>/plumo/plugins under the install prefix, so that a prefix
# of ~/.local or that of the installed programs puts them where plumo-run looks.
if(NOT DEFINED PLUMO_INSTALL_PLUGINDIR)
  include(GNUInstallDirs)
  set(PLUMO_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/plumo/plugins CACHE STRING
      "Plug-in install folder: relative to the install prefix, or absolute")
endif()

# Whether the toolchain links with interprocedural optimisation; checked once per build tree.
if(NOT DEFINED CACHE{PLUMO_IPO_SUPPORTED})
  check_ipo_supported(RESULT plumo_ipo_supported)
  set(PLUMO_IPO_SUPPORTED ${plumo_ipo_supported} CACHE INTERNAL "Whether IPO works")
  unset(plumo_ipo_supported)
endif()

# plumo_compile_as_plugin_code(<target>...)
# Compiles targets the way a plug-in is compiled: hidden visibility, and interprocedural
# optimisation in Release and MinSizeRel builds. For static libraries linked into plug-ins, so
# that calls from the exports into them inline across files.
function(plumo_compile_as_plugin_code)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(PLUMO_IPO_SUPPORTED)
      set_target_properties(${target} PROPERTIES
        INTERPROCEDURAL_OPTIMIZATION_RELEASE ON INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
    endif()
    if(TARGET plumo_warnings)
      target_link_libraries(${target} PRIVATE plumo_warnings)
    endif()
  endforeach()
endfunction()

# plumo_add_plugin(<name> FAMILY sink|source SOURCES <exports.cpp>... [LINK <libraries>...]
#                  [NO_INSTALL])
# Builds <name>.plumo: compiled as plug-in code (above), only the family's seven exports under the
# version node PLUMO, and (by default) the C++ runtime linked in together with private_runtime.cpp,
# which looks after that private copy. `cmake --install` puts it without execute permission into
# PLUMO_INSTALL_PLUGINDIR (<libdir>/plumo/plugins), unless NO_INSTALL is given. Within this
# project it also lands in the build tree's plug-in folder.
function(plumo_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_INSTALL" "FAMILY" "SOURCES;LINK")
  set(map ${PLUMO_CMAKE_DIR}/${arg_FAMILY}.map)
  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE plumo::interface ${arg_LINK})
  plumo_compile_as_plugin_code(${name})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".plumo" LINK_DEPENDS ${map})
  if(PLUMO_PLUGIN_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PLUMO_PLUGIN_OUTPUT_DIR})
  endif()
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${map}" "LINKER:--exclude-libs,ALL" "LINKER:--as-needed")
  if(PLUMO_STATIC_RUNTIME)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc "LINKER:-z,defs")
    if(CMAKE_CXX_COMPILER_LOADED)
      target_sources(${name} PRIVATE ${PLUMO_CMAKE_DIR}/private_runtime.cpp)
    endif()
  endif()
  if(PLUMO_INSTALL_PLUGINDIR AND NOT arg_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${PLUMO_INSTALL_PLUGINDIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_target_properties(${name} PROPERTIES
    PLUMO_EXPORT_SOURCES "${arg_SOURCES}" PLUMO_CODE_LIBRARIES "${arg_LINK}")
endfunction()

# plumo_link_plugin_code(<target> <plugin>)
# Compiles a plug-in's exports and links its code straight into <target> (a fuzzer or an
# allocation-failure test), so the exports are called without loading the .plumo file.
function(plumo_link_plugin_code target plugin)
  get_target_property(sources ${plugin} PLUMO_EXPORT_SOURCES)
  get_target_property(libraries ${plugin} PLUMO_CODE_LIBRARIES)
  target_sources(${target} PRIVATE ${sources})
  target_link_libraries(${target} PRIVATE plumo::interface ${libraries})
endfunction()
