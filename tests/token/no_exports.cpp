// A shared object that loads but exports no C_GetFunctionList: a library that is not a PKCS#11 module.
extern "C" __attribute__((visibility("default"))) int not_a_pkcs11_module() {
    return 0;
}
