// The PKCS#11 2.x declarations, from p11-kit's header in its standard-name (compatibility) form.
#pragma once

#include <p11-kit/pkcs11.h>
