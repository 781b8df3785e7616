# decrypt_buf over arbitrary members, with the test key pair of the tests.
ombrix_fuzzer(fuzz_decrypt_buf fuzz_decrypt_buf.cpp storedfiles support)
target_compile_definitions(fuzz_decrypt_buf PRIVATE
  OMBRIX_TEST_KEYS="${CMAKE_SOURCE_DIR}/tests/fixtures/keys")
