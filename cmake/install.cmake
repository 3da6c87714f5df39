# Install rules and Debian packages. fwinstall is an administrator's tool
# that writes flash (sbin); fwpack is a user's tool (bin).
include(GNUInstallDirs)

install(TARGETS fwinstall RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
if(TARGET fwpack)
  install(TARGETS fwpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Man pages carry the version and are installed gzip-compressed, as
# Debian packages expect.
set(man_pages fwinstall.8 fwpack.1)
set(man_outputs)
foreach(page IN LISTS man_pages)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/man/${page})
    continue()
  endif()
  string(REGEX MATCH "[0-9]+$" section ${page})
  configure_file(man/${page} man/${page} @ONLY)
  add_custom_command(OUTPUT man/${page}.gz
    COMMAND gzip -9n -c ${page} > ${page}.gz
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page})
  list(APPEND man_outputs ${PROJECT_BINARY_DIR}/man/${page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fwinstall)
set(CPACK_PACKAGE_VENDOR "fwinstall developers")
set(CPACK_PACKAGE_CONTACT "fwinstall developers <fwinstall@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware installer for MTD NOR flash partitions")
set(CPACK_PACKAGE_DESCRIPTION
  "fwinstall writes one component of a firmware image to the MTD flash\n\
partition that carries its label: it erases the whole device, writes the\n\
component in 1 KiB pieces and reads it back. fwpack creates, lists and\n\
extracts the images it reads.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
if(FWINSTALL_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
