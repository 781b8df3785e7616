# Runs at install time: fills a template with the paths of this installation
# (the prefix is only known now: cmake --install --prefix, CPack's /usr) and
# puts it in place, compressed when asked.
#   OMBRIX_INSTALL_VALUES  the values fixed when the build was configured
#   OMBRIX_TEMPLATE        the template
#   OMBRIX_DEST            its directory below the prefix
#   OMBRIX_NAME            the installed file's name
#   OMBRIX_GZIP            compress it (manual pages, the changelog)
include("${OMBRIX_INSTALL_VALUES}")
set(PROGDIR "${CMAKE_INSTALL_PREFIX}/${OMBRIX_INSTALL_PROGDIR}")
set(BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(GAMESDIR "${CMAKE_INSTALL_PREFIX}/${OMBRIX_INSTALL_GAMESDIR}")
set(UNITDIR "${CMAKE_INSTALL_PREFIX}/${OMBRIX_INSTALL_UNITDIR}")

set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${OMBRIX_DEST}")
set(path "${dir}/${OMBRIX_NAME}")
file(MAKE_DIRECTORY "${dir}")
configure_file("${OMBRIX_TEMPLATE}" "${path}" @ONLY)
if(OMBRIX_GZIP)
  # -n: no name or time stamp in the header, so the result is reproducible.
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${path}")
  endif()
  set(path "${path}.gz")
endif()
message(STATUS "Installing: ${path}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
