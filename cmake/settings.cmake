# Build settings: values fixed when the loader is built. Override any of them
# on the cmake command line (-DOMBRIX_VER_BUILD=46 ...).

set(OMBRIX_VER_MAJOR 2 CACHE STRING "Loader major version")
set(OMBRIX_VER_MINOR 1 CACHE STRING "Loader minor version")
set(OMBRIX_VER_BUILD 45 CACHE STRING "Loader build number")
set(OMBRIX_PLATFORM_CODE 2 CACHE STRING "Platform number (2 = Linux on x86)")
option(OMBRIX_IS_DEV "Development build (uses the dev channel of the update pointer file)" ON)

# The hosts behind the loader's built-in addresses: the update server (the
# update pointer file "/updates/controlptr.xml") and the web site (port-test
# and help pages). The defaults resolve nowhere, so a build that names no
# server of its own never contacts anybody; tests and the demo point the
# loader at a local server with -test_controlptr_url.
set(OMBRIX_UPDATE_HOST "updates.ombrix.invalid" CACHE STRING "Host name (and optional :port) of the update server")
set(OMBRIX_WEB_HOST "www.ombrix.invalid" CACHE STRING "Host name (and optional :port) of the web site")
# The demo swarm's tracker listens on 127.0.0.1 at this port; the demo's
# .torrent files name it, so it stays the same from one demo run to the next.
set(OMBRIX_DEMO_TRACKER_PORT 6969 CACHE STRING "Port of the demo's local BitTorrent tracker")
# The demo's .torrent files name two more places: first a tracker on this
# port, where nothing listens (the demo checks), so the loader shows how it
# moves on to the next; and the demo update server (on this port) as a web
# seed that serves the games' files.
set(OMBRIX_DEMO_DEAD_TRACKER_PORT 6968 CACHE STRING "Port of the demo's tracker that is never there")
set(OMBRIX_DEMO_UPDATE_PORT 6970 CACHE STRING "Port of the demo's update server, also its web seed")

# The largest content a signed package (a steering file) may carry, in bytes.
# Steering files are a few kilobytes; a package that declares or inflates to
# more is refused before more is inflated, so a forged package (a key block
# replayed from a published one, a zlib bomb, any signature) costs little.
# The largest accepted package download follows from it.
set(OMBRIX_MAX_PACKAGE_CONTENT 16777216 CACHE STRING "Largest content of a signed package, in bytes")

if(OMBRIX_IS_DEV)
  set(OMBRIX_IS_DEV_VALUE true)
else()
  set(OMBRIX_IS_DEV_VALUE false)
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)

# The update server's public key compiled into the loader: a C++ source
# defining rsa_n (128 bytes) and rsa_e (1 byte), as "ombrix-pack keygen"
# writes it. The default is the demo server's key (demo/keys); a real release
# names the publisher's own file here.
set(OMBRIX_PUBLIC_KEY_SOURCE ${CMAKE_SOURCE_DIR}/demo/keys/public_key.cpp
    CACHE FILEPATH "Source file defining the built-in package-signing public key")
