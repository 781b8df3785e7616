#!/usr/bin/python3
"""Builds a signed package with the openssl command-line tool and Python's
zlib and zipfile modules only, so the loader's checker is tested against a
package that none of the loader's own code made.

usage: make_package_openssl.py PRIVATE_KEY.pem CONTENT_FILE OUT.pk3
"""
import os
import struct
import subprocess
import sys
import zipfile
import zlib

# DER DigestInfo naming SHA-1 (1.3.14.3.2.26), with lengths for a 64-byte digest.
DIGEST_INFO_HEADER = bytes.fromhex("304d300906052b0e03021a05000440")


def openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE, check=True).stdout


def rsa_private_encrypt(key_pem, data):
    # rsautl -sign pads with PKCS #1 v1.5 type 1 and encrypts raw bytes of any
    # length that fits; pkeyutl refuses inputs longer than a digest.
    return openssl(["rsautl", "-sign", "-pkcs", "-inkey", key_pem], data)


def main():
    key_pem, content_path, out_path = sys.argv[1:4]
    base = os.path.basename(out_path)[: -len(".pk3")]
    with open(content_path, "rb") as f:
        content = f.read()

    content_key = os.urandom(16)
    payload = bytes([1]) + struct.pack(">I", len(content)) + zlib.compress(content)
    enciphered = openssl(["enc", "-provider", "legacy", "-provider", "default", "-bf-cfb",
                          "-K", content_key.hex(), "-iv", "00" * 8], payload)
    digest = openssl(["dgst", "-sha512", "-binary"], content)

    with zipfile.ZipFile(out_path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(base + ".key", rsa_private_encrypt(key_pem, content_key))
        z.writestr(base + ".bf", enciphered)
        z.writestr(base + ".sig", rsa_private_encrypt(key_pem, DIGEST_INFO_HEADER + digest))


if __name__ == "__main__":
    main()
