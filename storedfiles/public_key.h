// The update server's public key, compiled into the loader. Which source file
// defines it is a build setting (OMBRIX_PUBLIC_KEY_SOURCE); "ombrix-pack
// keygen" writes such a file.
#pragma once

const unsigned RSA_N_SIZE = 128; // a 1024-bit modulus, big-endian
const unsigned RSA_E_SIZE = 1;

extern const unsigned char rsa_n[RSA_N_SIZE];
extern const unsigned char rsa_e[RSA_E_SIZE];
