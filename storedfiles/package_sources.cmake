# Signed packages: the loader's checker, the publisher's side used by
# ombrix-pack and the tests, and the built-in public key (a build setting).
list(APPEND STOREDFILES_SOURCES
  signed_package.cpp
  package_maker.cpp
  ${OMBRIX_PUBLIC_KEY_SOURCE}
)
