# Mirtan in the Windows cross build, under Wine: the program with and without its window against a local HTTPS
# list on localhost, through Qt's Schannel backend into the prefix's Crypt32 stores. The job's and the window's
# in-process tests need the test PKI, HTTPS server and NSS databases of the Linux build (OpenSSL, NSS), which
# MinGW has not; docs/windows.md says what covers them here.
kalvo_add_test_command(installer.mirtan_wine
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mirtan_wine_test.sh $<TARGET_FILE:Mirtan>
  LABELS installer integration xvfb
  RESOURCE_LOCK wine_user_stores
  TIMEOUT 180)
