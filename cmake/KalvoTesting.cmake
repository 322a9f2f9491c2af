# One helper to add a GoogleTest program and register its cases with CTest.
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

# kalvo_add_gtest(NAME SOURCES ... [LIBS ...] [LABELS ...] [FIXTURES ...] [ENV ...])
function(kalvo_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;FIXTURES;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  kalvo_strict(${name})
  if(CMAKE_CROSSCOMPILING)
    # One test per program: each start under the emulator (Wine) costs a quarter of a second or more, which
    # one start per case would pay a few hundred times.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
    if(T_ENV)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
  kalvo_gtest_properties(${name} LABELS ${T_LABELS} FIXTURES ${T_FIXTURES} ENV ${T_ENV})
endfunction()
include(KalvoIntegration)
