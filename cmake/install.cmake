# SPDX-License-Identifier: MIT
# Install rules. fwinstall is an administrator's tool that writes flash
# (sbin); fwpack is a user's tool (bin).
include(GNUInstallDirs)

install(TARGETS fwinstall RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS fwpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# `cmake --install --strip` (and cpack) also drop the .comment and .note
# sections that plain strip keeps: compiler version strings nobody reads.
# A toolchain without strip skips it, as CMake's own strip step does.
if(CMAKE_STRIP)
  foreach(installed IN ITEMS "${CMAKE_INSTALL_SBINDIR}/fwinstall" "${CMAKE_INSTALL_BINDIR}/fwpack")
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
      endif()")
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
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})

include(cmake/debian.cmake)
