# The XML tree and the readers of the catalogue, the control file and the
# update pointer file, with the atomic file replacement their writers use.
list(APPEND STOREDFILES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/atomic_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctrlptr_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expat_feed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qor_xml.cpp
)
