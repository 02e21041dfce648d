# Registers a test of this project.
include_guard(GLOBAL)

# plumo_add_test(<name> SOURCES <files>... [LINK <libraries>...] [LABELS <labels>...]
#                [TIMEOUT <seconds>])
# A GoogleTest executable whose cases become CTest tests; TIMEOUT replaces the preset's limit
# for each case.
function(plumo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LINK;LABELS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE plumo_test_support ${arg_LINK} GTest::gtest_main
                        plumo_warnings)
  set(timeout)
  if(arg_TIMEOUT)
    set(timeout TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${arg_LABELS}" ${timeout})
endfunction()
