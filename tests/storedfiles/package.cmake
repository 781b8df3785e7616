# Signed packages and the ombrix-pack tool.
ombrix_test(NAME signed_package_tests SOURCES signed_package_test.cpp
  LIBS storedfiles support PkgConfig::MINIZIP)
ombrix_test(NAME ombrix_pack_tests SOURCES ombrix_pack_test.cpp
  LIBS storedfiles support PkgConfig::MINIZIP)
add_dependencies(ombrix_pack_tests ombrix-pack)
