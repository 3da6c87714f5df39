# SPDX-License-Identifier: MIT
# CPack post-build script: sets the control fields that CPack's DEB
# generator gets wrong or can't write in each package it made, and
# rebuilds the package with dpkg-deb:
# - Installed-Size, counted as dpkg-gencontrol counts it (each regular
#   file or symbolic link its size in KiB rounded up, every other object
#   1 KiB). CPack adds up the sizes its own file system gives the staging
#   tree's directories (4 KiB each on most disk file systems, less on
#   tmpfs), so that two runs made different packages when one built on
#   another file system than the other.
# - Built-Using, for a static build (CPACK_FWINSTALL_BUILT_USING).
# It also gives every file and directory its mode explicitly, whatever the
# umask of the build and of cpack was: directories 0755, files 0755 when
# they are executable, else 0644.

# The Installed-Size of the package whose files are in DIR, DIR/DEBIAN
# left out.
function(deb_installed_size dir out)
  set(kib 1)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${dir}/*")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}/" "${dir}/DEBIAN/" at)
    if(at EQUAL 0)
      continue()
    endif()
    if(IS_SYMLINK "${entry}")
      file(READ_SYMLINK "${entry}" target)
      string(LENGTH "${target}" bytes)
    elseif(IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
      continue()
    else()
      file(SIZE "${entry}" bytes)
    endif()
    math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
  endforeach()
  set(${out} "${kib}" PARENT_SCOPE)
endfunction()

# Every directory and file under DIR, DIR itself too, its mode as above.
function(deb_normal_modes dir)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${dir}/*")
  foreach(entry IN LISTS entries ITEMS "${dir}")
    if(IS_SYMLINK "${entry}")
      continue()
    elseif(IS_DIRECTORY "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      continue()
    endif()
    execute_process(COMMAND test -x "${entry}" RESULT_VARIABLE not_executable)
    if(not_executable)
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  file(READ "${tree}/DEBIAN/control" control)
  deb_installed_size("${tree}" size)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]*\n" "\nInstalled-Size: ${size}\n"
    control "${control}")
  if(CPACK_FWINSTALL_BUILT_USING)
    string(REPLACE "\nDescription:" "\nBuilt-Using: ${CPACK_FWINSTALL_BUILT_USING}\nDescription:"
      control "${control}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  deb_normal_modes("${tree}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "dpkg-deb could not rebuild ${deb}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
