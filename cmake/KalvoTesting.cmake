# How every test is added: kalvo_add_test for a test program (GoogleTest or Qt Test), kalvo_add_test_command for a
# script or a built program run with arguments. Both take the test's labels and check them, so that `ctest -L`
# with a layer or with a kind leaves no test out:
#   - its layer, exactly one: where the code under test lives, or the tree-wide check it is;
#   - its kind, one or more: unit (fakes and throwaway peers in the test's own folder, nothing shared with other
#     programs), integration (the private pcscd and the virtual readers, SoftHSM2 tokens, the programs as built),
#     gui (Qt widgets on the offscreen platform). The tree-wide checks, package and style, are their own kind;
#   - xvfb besides, where a real X server (Xvfb) is needed; browser besides, where real browsers run (headless
#     Chromium and Firefox ESR, test-only packages).
# docs/testing.md lists them with the ctest commands that use them.
set(KALVO_TEST_LAYERS card token sim session reminder diagnostics cli truststore installer app manual package style)
set(KALVO_TEST_KINDS unit integration gui package style)
set(KALVO_TEST_MARKS xvfb browser)

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # No GoogleTest for MinGW in Debian: built here from the sources libgtest-dev installs.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Its own build defines the GTest:: names the test programs link.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Fails the configuration unless LABELS hold one layer and at least one kind, and nothing else but the marks.
function(kalvo_check_test_labels test)
  set(layers "")
  set(kinds "")
  foreach(label IN LISTS ARGN)
    if(label IN_LIST KALVO_TEST_LAYERS)
      list(APPEND layers ${label})
    endif()
    if(label IN_LIST KALVO_TEST_KINDS)
      list(APPEND kinds ${label})
    endif()
    if(NOT label IN_LIST KALVO_TEST_LAYERS AND NOT label IN_LIST KALVO_TEST_KINDS
       AND NOT label IN_LIST KALVO_TEST_MARKS)
      message(FATAL_ERROR "Test ${test}: unknown label \"${label}\" (cmake/KalvoTesting.cmake lists them)")
    endif()
  endforeach()
  list(LENGTH layers layerCount)
  if(NOT layerCount EQUAL 1)
    message(FATAL_ERROR "Test ${test}: needs exactly one layer label of: ${KALVO_TEST_LAYERS} (has: ${ARGN})")
  endif()
  if(kinds STREQUAL "")
    message(FATAL_ERROR "Test ${test}: needs a kind label of: ${KALVO_TEST_KINDS} (has: ${ARGN})")
  endif()
endfunction()

# Tests added with add_test directly are checked too, at the end of each folder that adds tests through the
# helpers below (every folder under tests/ does).
function(_kalvo_check_folder_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      set(labels "")
    endif()
    kalvo_check_test_labels(${test} ${labels})
  endforeach()
endfunction()

function(_kalvo_check_folder_once)
  get_property(registered DIRECTORY PROPERTY KALVO_TEST_LABELS_CHECKED)
  if(NOT registered)
    set_property(DIRECTORY PROPERTY KALVO_TEST_LABELS_CHECKED TRUE)
    cmake_language(DEFER CALL _kalvo_check_folder_tests)
  endif()
endfunction()

# PCSCD: the test runs against the private pcscd with the two virtual readers. The "pcscd" fixture (tests/fixtures)
# starts the daemon before and stops it after; the lock "vpcd" keeps ctest -j from giving the readers to two
# programs at once; the kind is integration. Sets, in the caller: LABELS, FIXTURES, RESOURCE_LOCK and TIMEOUT.
macro(_kalvo_pcscd_properties)
  list(APPEND T_LABELS integration)
  list(REMOVE_DUPLICATES T_LABELS)
  list(APPEND T_FIXTURES pcscd)
  list(APPEND T_RESOURCE_LOCK vpcd)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
endmacro()

# What both helpers do first with their parsed arguments (T_...): refuse unknown ones, add what PCSCD means,
# check the labels of the test named `test`, and have the folder's plain add_test calls checked too.
macro(_kalvo_test_arguments test)
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "Test ${test}: unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(T_PCSCD)
    _kalvo_pcscd_properties()
  endif()
  kalvo_check_test_labels(${test} ${T_LABELS})
  _kalvo_check_folder_once()
endmacro()

# Sets the properties of one CTest test; lists (labels, environment) are kept whole.
function(_kalvo_set_test_properties test)
  cmake_parse_arguments(P "" "TIMEOUT;PASS_REGULAR_EXPRESSION"
                        "LABELS;ENV;FIXTURES;FIXTURE_SETUP;FIXTURE_CLEANUP;RESOURCE_LOCK" ${ARGN})
  set_tests_properties(${test} PROPERTIES LABELS "${P_LABELS}")
  foreach(pair "ENVIRONMENT;P_ENV" "FIXTURES_REQUIRED;P_FIXTURES" "FIXTURES_SETUP;P_FIXTURE_SETUP"
          "FIXTURES_CLEANUP;P_FIXTURE_CLEANUP" "RESOURCE_LOCK;P_RESOURCE_LOCK" "TIMEOUT;P_TIMEOUT"
          "PASS_REGULAR_EXPRESSION;P_PASS_REGULAR_EXPRESSION")
    list(GET pair 0 prop)
    list(GET pair 1 var)
    if(NOT "${${var}}" STREQUAL "")
      set_tests_properties(${test} PROPERTIES ${prop} "${${var}}")
    endif()
  endforeach()
endfunction()

# kalvo_gtest_properties(TARGET [LABELS ...] [FIXTURES ...] [RESOURCE_LOCK ...] [ENV ...] [TIMEOUT n])
# Sets CTest properties on every case that gtest_discover_tests finds in TARGET. Its own PROPERTIES argument
# flattens list values (two labels become a label and a property name), so the properties are applied by an
# include file that runs after discovery, with each list kept whole.
function(kalvo_gtest_properties target)
  cmake_parse_arguments(P "" "TIMEOUT" "LABELS;FIXTURES;RESOURCE_LOCK;ENV" ${ARGN})
  set(body "")
  foreach(pair "LABELS;P_LABELS" "FIXTURES_REQUIRED;P_FIXTURES" "RESOURCE_LOCK;P_RESOURCE_LOCK"
          "ENVIRONMENT;P_ENV" "TIMEOUT;P_TIMEOUT")
    list(GET pair 0 prop)
    list(GET pair 1 var)
    if(DEFINED ${var} AND NOT "${${var}}" STREQUAL "")
      string(APPEND body "  set_tests_properties(\"\${_t}\" PROPERTIES ${prop} [==[${${var}}]==])\n")
    endif()
  endforeach()
  if(body STREQUAL "")
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(GENERATE OUTPUT ${file} CONTENT "foreach(_t IN LISTS ${target}_TESTS)\n${body}endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# kalvo_add_test(TARGET SOURCES ... LABELS ... [QTEST NAME] [PCSCD] [LIBS ...] [DEFINITIONS ...] [DEPENDS ...]
#                [ENV ...] [FIXTURES ...] [RESOURCE_LOCK ...] [TIMEOUT n])
# Builds the test program TARGET from SOURCES, linked with LIBS, with the project's warnings, the compile
# definitions DEFINITIONS, and built after the targets DEPENDS (programs and modules it runs or loads).
#   - A GoogleTest program (the default): each case is a CTest test of its own, named Suite.Case, found by
#     running the program before the tests run. In the Windows cross build the program is one test, named
#     TARGET: each start under Wine costs a quarter of a second or more, which one start per case would pay a
#     few hundred times.
#   - QTEST NAME: a Qt Test program (moc run on its sources), the one CTest test NAME, on the offscreen platform.
#   - PCSCD: against the private pcscd and the virtual readers, linked with kalvo_sim_testing (VirtualCard,
#     MakeHpcProfile, TempDir); see _kalvo_pcscd_properties.
function(kalvo_add_test target)
  cmake_parse_arguments(T "PCSCD" "QTEST;TIMEOUT"
                        "SOURCES;LIBS;LABELS;DEFINITIONS;DEPENDS;ENV;FIXTURES;RESOURCE_LOCK" ${ARGN})
  if(T_QTEST)
    _kalvo_test_arguments(${T_QTEST})
  else()
    _kalvo_test_arguments(${target})
  endif()

  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS})
  if(T_PCSCD)
    target_link_libraries(${target} PRIVATE kalvo_sim_testing)
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  kalvo_strict(${target})

  if(T_QTEST)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PRIVATE Qt6::Test)
    # Wine hands a Windows program no variable whose name begins with QT_: the cross build's programs set the
    # platform themselves, and their report comes through a file (scripts/wine-qtest.sh).
    if(CMAKE_CROSSCOMPILING)
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/offscreen_platform.cpp)
      target_compile_definitions(${target} PRIVATE KALVO_TEST_FONT_DIR="Z:${KALVO_TEST_FONT_DIR}")
      add_test(NAME ${T_QTEST} COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-qtest.sh $<TARGET_FILE:${target}>)
    else()
      add_test(NAME ${T_QTEST} COMMAND ${target})
    endif()
    _kalvo_set_test_properties(${T_QTEST} LABELS ${T_LABELS} ENV QT_QPA_PLATFORM=offscreen ${T_ENV}
                               FIXTURES ${T_FIXTURES} RESOURCE_LOCK ${T_RESOURCE_LOCK} TIMEOUT ${T_TIMEOUT})
    return()
  endif()

  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${target} COMMAND ${target})
    _kalvo_set_test_properties(${target} LABELS ${T_LABELS} ENV ${T_ENV} FIXTURES ${T_FIXTURES}
                               RESOURCE_LOCK ${T_RESOURCE_LOCK} TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
  kalvo_gtest_properties(${target} LABELS ${T_LABELS} FIXTURES ${T_FIXTURES} RESOURCE_LOCK ${T_RESOURCE_LOCK}
                         ENV ${T_ENV} TIMEOUT ${T_TIMEOUT})
endfunction()

# kalvo_add_test_command(NAME COMMAND ... LABELS ... [PCSCD] [ENV ...] [FIXTURES ...] [FIXTURE_SETUP name]
#                        [FIXTURE_CLEANUP name] [RESOURCE_LOCK ...] [TIMEOUT n] [PASS_REGULAR_EXPRESSION re])
# The CTest test NAME running COMMAND (a script, or a program of the build with arguments); passes on exit
# status 0, or when its output matches PASS_REGULAR_EXPRESSION. PCSCD as for kalvo_add_test.
function(kalvo_add_test_command name)
  cmake_parse_arguments(T "PCSCD" "TIMEOUT;PASS_REGULAR_EXPRESSION;FIXTURE_SETUP;FIXTURE_CLEANUP"
                        "COMMAND;LABELS;ENV;FIXTURES;RESOURCE_LOCK" ${ARGN})
  _kalvo_test_arguments(${name})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  _kalvo_set_test_properties(${name} LABELS ${T_LABELS} ENV ${T_ENV} FIXTURES ${T_FIXTURES}
                             FIXTURE_SETUP ${T_FIXTURE_SETUP} FIXTURE_CLEANUP ${T_FIXTURE_CLEANUP}
                             RESOURCE_LOCK ${T_RESOURCE_LOCK} TIMEOUT ${T_TIMEOUT}
                             PASS_REGULAR_EXPRESSION ${T_PASS_REGULAR_EXPRESSION})
endfunction()
