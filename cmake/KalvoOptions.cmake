# Build-time settings compiled into the programs (see docs/settings.md).
set(KALVO_ISSUER_OID_ARC "1.3.6.1.4.1.32473" CACHE STRING
    "OID arc of the card issuer's holder-data certificate extensions")
if(WIN32)
  set(_kalvo_default_module "gclib.dll")
else()
  set(_kalvo_default_module "libgclib.so")
endif()
set(KALVO_PKCS11_MODULE "${_kalvo_default_module}" CACHE STRING
    "File name of the card middleware's PKCS#11 module, found through the library search")
set(MIRTAN_LIST_URL "https://www.zzzs.si/updonline/orva/ORVACertificates.JSON" CACHE STRING
    "Address of the issuer's certificate list")
