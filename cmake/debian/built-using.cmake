# SPDX-License-Identifier: MIT
# CPack post-build script: adds the Built-Using field, which CPack's DEB
# generator can't write, to each package it made, rebuilding the package
# with dpkg-deb.
if(NOT CPACK_FWINSTALL_BUILT_USING)
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  file(READ "${tree}/DEBIAN/control" control)
  string(REPLACE "\nDescription:" "\nBuilt-Using: ${CPACK_FWINSTALL_BUILT_USING}\nDescription:"
    control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "dpkg-deb could not rebuild ${deb}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
