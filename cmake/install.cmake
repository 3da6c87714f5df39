# SPDX-License-Identifier: MIT
# Install rules. fwinstall is an administrator's tool that writes flash
# (sbin); fwpack is a user's tool (bin). Each program is an install
# component of its own, with its manual (and fwinstall with the glue of
# examples/), so that a device takes fwinstall alone (`cmake --install
# DIR --component fwinstall`) and a build host fwpack; each is a Debian
# package of its own (debian.cmake).
include(GNUInstallDirs)

install(TARGETS fwinstall RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT fwinstall)
install(TARGETS fwpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT fwpack)

# `cmake --install --strip` (and cpack) also drop the .comment and .note
# sections that plain strip keeps: compiler version strings nobody reads.
# A toolchain without strip skips it, as CMake's own strip step does.
if(CMAKE_STRIP)
  foreach(program IN ITEMS fwinstall fwpack)
    if(program STREQUAL fwinstall)
      set(installed "${CMAKE_INSTALL_SBINDIR}/fwinstall")
    else()
      set(installed "${CMAKE_INSTALL_BINDIR}/fwpack")
    endif()
    install(CODE "
      set(file \"${installed}\")
      if(NOT IS_ABSOLUTE \"\${file}\")
        set(file \"\${CMAKE_INSTALL_PREFIX}/\${file}\")
      endif()
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
          --remove-section=.note \"\$ENV{DESTDIR}\${file}\" RESULT_VARIABLE status)
        if(status)
          message(FATAL_ERROR \"${CMAKE_STRIP} failed on \$ENV{DESTDIR}\${file}\")
        endif()
      endif()" COMPONENT ${program})
  endforeach()
endif()

# The man pages are installed as they stand in the tree (their .TH line
# names the version; the lint stage keeps it equal to project()'s),
# gzip-compressed, as Debian packages expect.
set(man_outputs)
foreach(page IN ITEMS fwinstall.8 fwpack.1)
  string(REGEX MATCH "[0-9]+$" section ${page})
  configure_file(man/${page} man/${page} COPYONLY)
  add_custom_command(OUTPUT man/${page}.gz
    COMMAND gzip -9n -c ${page} > ${page}.gz
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page})
  list(APPEND man_outputs ${PROJECT_BINARY_DIR}/man/${page}.gz)
  string(REGEX REPLACE "\\.[0-9]+$" "" program ${page})
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${program})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})

# The glue for RAUC and SWUpdate, as examples/ holds it, for a device
# maker to copy: the scripts keep their executable mode.
set(example_dir ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/README.md DESTINATION ${example_dir} COMPONENT fwinstall)
install(FILES examples/rauc/system.conf examples/rauc/manifest.raucm
  DESTINATION ${example_dir}/rauc COMPONENT fwinstall)
install(PROGRAMS examples/rauc/fwinstall-hook examples/rauc/rauc-pre-install
  DESTINATION ${example_dir}/rauc COMPONENT fwinstall)
install(FILES examples/swupdate/sw-description examples/swupdate/swupdate_handlers.lua
  DESTINATION ${example_dir}/swupdate COMPONENT fwinstall)
install(PROGRAMS examples/swupdate/fwinstall-swupdate
  DESTINATION ${example_dir}/swupdate COMPONENT fwinstall)

include(cmake/debian.cmake)
