# kelvra_gtest(<target> [PREFIX <p>] [TIMEOUT <s>] [LABELS <label>...])
#
# Adds the GoogleTest cases of <target> to CTest. Labels the run policy reads:
#   threads  the test starts threads; scripts/test also runs it under ThreadSanitizer
#   e2e      drives real programs, X servers or shells; the only label that may be retried once
# Executables of `threads` tests are collected in the target `threaded-tests` (the TSan build's).
function(kelvra_gtest target)
  cmake_parse_arguments(arg "" "PREFIX;TIMEOUT" "LABELS" ${ARGN})
  set(props)
  if(arg_TIMEOUT)
    list(APPEND props TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_LABELS)
    string(REPLACE ";" "\\;" labels "${arg_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  set(prefix)
  if(arg_PREFIX)
    set(prefix TEST_PREFIX ${arg_PREFIX})
  endif()
  gtest_discover_tests(${target} ${prefix} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  if("threads" IN_LIST arg_LABELS)
    set_property(GLOBAL APPEND PROPERTY KELVRA_THREADED_TESTS ${target})
  endif()
endfunction()
