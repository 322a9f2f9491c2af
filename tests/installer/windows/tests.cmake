# Mirtan in the Windows cross build, under Wine: the program with and without its window against a local HTTPS
# list on localhost, through Qt's Schannel backend into the prefix's Crypt32 stores. The job's and the window's
# in-process tests need the test PKI, HTTPS server and NSS databases of the Linux build (OpenSSL, NSS), which
# MinGW has not; docs/windows.md says what covers them here.
kalvo_add_test_command(installer.mirtan_wine
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mirtan_wine_test.sh $<TARGET_FILE:Mirtan>
  LABELS installer integration xvfb
  RESOURCE_LOCK wine_user_stores
  TIMEOUT 180)

# The job's work on a thread that ends, under the heap's free check (worker_exit_test.sh).
add_executable(mirtan_worker_exit_tests ${CMAKE_CURRENT_LIST_DIR}/worker_exit_test.cpp)
target_link_libraries(mirtan_worker_exit_tests PRIVATE mirtan_core GTest::gtest GTest::gtest_main)
kalvo_strict(mirtan_worker_exit_tests)
kalvo_add_test_command(installer.worker_exit
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/worker_exit_test.sh $<TARGET_FILE:mirtan_worker_exit_tests>
  LABELS unit installer
  TIMEOUT 120)
