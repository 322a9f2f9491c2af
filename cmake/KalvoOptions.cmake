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
# A placeholder under the reserved .example domain: the issuer's real address is set by whoever builds
# for the issuer, e.g. -DMIRTAN_LIST_URL=https://host/updonline/orva/ORVACertificates.JSON.
set(MIRTAN_LIST_URL "https://certificates.example/updonline/orva/ORVACertificates.JSON" CACHE STRING
    "Address of the issuer's certificate list (a distributor sets the issuer's real host)")
