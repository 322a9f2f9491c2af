# Integration tests against the private pcscd and the virtual card; the "pcscd" fixture is in tests/fixtures.
#
# kalvo_add_integration_gtest(NAME SOURCES ... [LIBS ...] [ENV ...])
# A GoogleTest program linked with kalvo_sim_testing (VirtualCard, MakeHpcProfile, TempDir). Each case runs with
# label "integration", after the pcscd fixture has started the daemon and before it stops it, and holds the lock
# "vpcd": the two virtual readers are one resource, and ctest -j must not give them to two programs at once.
function(kalvo_add_integration_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kalvo_sim_testing GTest::gtest GTest::gmock GTest::gtest_main)
  kalvo_strict(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
  kalvo_gtest_properties(${name} LABELS integration FIXTURES pcscd RESOURCE_LOCK vpcd TIMEOUT 120 ENV ${T_ENV})
endfunction()
