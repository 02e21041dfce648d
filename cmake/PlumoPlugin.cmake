# Helpers that build a plug-in deliverable and register a test.
include_guard(GLOBAL)

set(PLUMO_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# plumo_add_plugin(<name> FAMILY sink|source SOURCES <exports.cpp>... LINK <libraries>...)
# Builds <name>.plumo into the plug-in folder: hidden visibility, only the family's seven
# exports under the version node PLUMO, and (by default) the C++ runtime linked in.
function(plumo_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FAMILY" "SOURCES;LINK")
  set(map ${PLUMO_CMAKE_DIR}/${arg_FAMILY}.map)
  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE plumo::interface ${arg_LINK})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".plumo"
    LIBRARY_OUTPUT_DIRECTORY ${PLUMO_PLUGIN_OUTPUT_DIR}
    LINK_DEPENDS ${map})
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${map}" "LINKER:--exclude-libs,ALL" "LINKER:--as-needed")
  if(PLUMO_STATIC_RUNTIME)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc "LINKER:-z,defs")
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

# plumo_add_test(<name> SOURCES <files>... [LINK <libraries>...] [LABELS <labels>...])
# A GoogleTest executable whose cases become CTest tests.
function(plumo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK;LABELS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE plumo_test_support ${arg_LINK} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${arg_LABELS}")
endfunction()
