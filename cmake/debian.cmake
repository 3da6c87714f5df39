# SPDX-License-Identifier: MIT
# Debian packages of a build tree: `cpack` in the build directory makes
# fwinstall_VERSION_ARCH.deb for the architecture the compiler targets
# (the installer, its manual and the examples: what a device takes) and,
# for a build host's architecture (FWINSTALL_DEB_HOST_ARCHS),
# fwpack_VERSION_ARCH.deb (the image tool and its manual).
include_guard(GLOBAL)

set(FWINSTALL_MAINTAINER "fwinstall developers <fwinstall@example.org>" CACHE STRING
  "Maintainer field of the Debian packages (the default is a placeholder at a domain reserved for documentation; whoever distributes the packages sets their own)")
set(FWINSTALL_DEB_ARCH "" CACHE STRING
  "Debian architecture of the packages (empty: dpkg-architecture's name for the compiler's target)")
set(FWINSTALL_DEB_HOST_ARCHS "amd64;arm64" CACHE STRING
  "Debian architectures of the build hosts, for which the fwpack package is made too (a device takes the fwinstall package alone)")

# The compiler's target, as the compiler itself reports it.
set(deb_target_flag)
if(CMAKE_CXX_COMPILER_TARGET)
  set(deb_target_flag "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${deb_target_flag} -dumpmachine
  OUTPUT_VARIABLE deb_triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

set(deb_arch "${FWINSTALL_DEB_ARCH}")
find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(NOT deb_arch AND deb_triplet AND DPKG_ARCHITECTURE)
  # -f: the triplet decides, not DEB_HOST_* in the environment.
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -f -t${deb_triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT deb_arch)
  if(NOT deb_triplet)
    message(STATUS "Debian packages: the compiler does not name its target "
      "(-dumpmachine); set FWINSTALL_DEB_ARCH to make them")
  elseif(NOT DPKG_ARCHITECTURE)
    message(STATUS "Debian packages: dpkg-architecture (Debian's dpkg-dev) is "
      "not installed, so the target '${deb_triplet}' has no Debian "
      "architecture; install it or set FWINSTALL_DEB_ARCH to make them")
  else()
    message(STATUS "Debian packages: no architecture known for the target "
      "'${deb_triplet}'; set FWINSTALL_DEB_ARCH to make them")
  endif()
  return()
endif()

find_program(DPKG dpkg)
set(host_arch)
if(DPKG)
  execute_process(COMMAND ${DPKG} --print-architecture
    OUTPUT_VARIABLE host_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT CMAKE_CROSSCOMPILING AND deb_arch STREQUAL host_arch)
  set(deb_native ON)
else()
  set(deb_native OFF)
endif()

# The C library a static build carries, for Built-Using: the source
# package of the libc.a the compiler links (a cross toolchain's libc6-dev
# names it in its own Built-Using).
function(deb_static_libc out)
  set(${out} "" PARENT_SCOPE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${deb_target_flag} -print-file-name=libc.a
    OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT IS_ABSOLUTE "${libc}" OR NOT DPKG)
    return()
  endif()
  file(REAL_PATH "${libc}" libc)
  execute_process(COMMAND ${DPKG} -S "${libc}"
    OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT owner MATCHES "^([^, ]+): ")
    return()
  endif()
  execute_process(COMMAND dpkg-query -W "-f=\${Built-Using}\n\${source:Package} (= \${source:Version})"
    "${CMAKE_MATCH_1}" OUTPUT_VARIABLE fields ERROR_QUIET)
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 built_using)
  list(GET fields 1 source)
  if(built_using MATCHES "(^|, )((glibc|musl|uclibc-ng) \\(= [^)]+\\))")
    set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  else()
    set(${out} "${source}" PARENT_SCOPE)
  endif()
endfunction()

# The Debian package that holds the file the compiler links for a static
# library (libsodium.a, say), in dpkg's database: its name and its source
# package, "SOURCE (= VERSION)", or empty.
function(deb_static_library_package out out_source library)
  set(${out} "" PARENT_SCOPE)
  set(${out_source} "" PARENT_SCOPE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${deb_target_flag} -print-file-name=${library}
    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT IS_ABSOLUTE "${file}" OR NOT DPKG)
    return()
  endif()
  file(REAL_PATH "${file}" file)
  execute_process(COMMAND ${DPKG} -S "${file}"
    OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT owner MATCHES "^([^, ]+): ")
    return()
  endif()
  set(package "${CMAKE_MATCH_1}")
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})"
    "${package}" OUTPUT_VARIABLE source ERROR_QUIET)
  set(${out} "${package}" PARENT_SCOPE)
  set(${out_source} "${source}" PARENT_SCOPE)
endfunction()

# The same for FILE in TREE, packages unpacked with dpkg-deb (as
# tools/install-deps does): TREE/DEBIAN/PACKAGE/ holds each one's control
# file and the list of its files, one absolute path a line.
function(deb_tree_package out out_source tree file)
  set(${out} "" PARENT_SCOPE)
  set(${out_source} "" PARENT_SCOPE)
  file(RELATIVE_PATH path "${tree}" "${file}")
  file(GLOB lists "${tree}/DEBIAN/*/list")
  foreach(list IN LISTS lists)
    file(STRINGS "${list}" paths)
    if(NOT "/${path}" IN_LIST paths)
      continue()
    endif()
    get_filename_component(dir "${list}" DIRECTORY)
    file(STRINGS "${dir}/control" fields REGEX "^(Package|Version|Source): ")
    set(package "")
    set(version "")
    set(source "")
    set(source_version "")
    foreach(field IN LISTS fields)
      if(field MATCHES "^Package: (.+)")
        set(package "${CMAKE_MATCH_1}")
      elseif(field MATCHES "^Version: (.+)")
        set(version "${CMAKE_MATCH_1}")
      elseif(field MATCHES "^Source: ([^ ]+)( \\(([^)]+)\\))?")
        set(source "${CMAKE_MATCH_1}")
        set(source_version "${CMAKE_MATCH_3}")
      endif()
    endforeach()
    # dpkg's source:Package and source:Version: the binary package's own
    # name and version when Source does not say otherwise.
    if(NOT source)
      set(source "${package}")
    endif()
    if(NOT source_version)
      set(source_version "${version}")
    endif()
    if(package AND version)
      set(${out} "${package}" PARENT_SCOPE)
      set(${out_source} "${source} (= ${source_version})" PARENT_SCOPE)
    endif()
    return()
  endforeach()
endfunction()

# A statically linked library's source package, for Built-Using, and its
# copyright file's paragraphs (the header left out, each Files pattern
# put under NAME/), for ours: the executables carry its code. LIBRARY is
# the file the build links, in TREE (see deb_tree_package), or, when TREE
# is empty, the name of the file the compiler finds (libsodium.a), in
# dpkg's database.
function(deb_static_library out_source out_copyright name library tree)
  set(${out_source} "" PARENT_SCOPE)
  set(${out_copyright} "" PARENT_SCOPE)
  if(tree)
    deb_tree_package(package source "${tree}" "${library}")
    set(doc "${tree}/usr/share/doc")
  else()
    deb_static_library_package(package source ${library})
    set(doc "/usr/share/doc")
  endif()
  if(NOT package)
    return()
  endif()
  set(${out_source} "${source}" PARENT_SCOPE)
  string(REGEX REPLACE ":.*" "" package "${package}")
  if(NOT EXISTS "${doc}/${package}/copyright")
    return()
  endif()
  # One list element a line, a semicolon of the text kept apart.
  file(READ "${doc}/${package}/copyright" lines)
  string(REPLACE ";" "@semicolon@" lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(text "")
  set(in_header ON)
  set(in_files OFF)
  foreach(line IN LISTS lines)
    if(in_header)
      if(line STREQUAL "")
        set(in_header OFF)
      endif()
      continue()
    endif()
    if(line MATCHES "^Files: (.*)")
      string(REPLACE " " " ${name}/" line " ${CMAKE_MATCH_1}")
      set(line "Files:${line}")
      set(in_files ON)
    elseif(in_files AND line MATCHES "^ +(.*)")
      string(REPLACE " " " ${name}/" line " ${CMAKE_MATCH_1}")
    else()
      set(in_files OFF)
    endif()
    string(APPEND text "${line}\n")
  endforeach()
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "@semicolon@" ";" text "${text}")
  set(${out_copyright} "${text}" PARENT_SCOPE)
endfunction()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fwinstall)
set(CPACK_PACKAGE_VENDOR "the fwinstall authors")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FWINSTALL_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${deb_arch}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

# One package per program: fwinstall for every architecture, fwpack for
# the build hosts'. Each is the program's install component
# (install.cmake) with its Debian-only files, which `cmake --install`
# leaves out: PROGRAM_deb, its copyright file, its changelog and, static,
# its lintian override.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL fwinstall fwinstall_deb)
if(deb_arch IN_LIST FWINSTALL_DEB_HOST_ARCHS)
  list(APPEND CPACK_COMPONENTS_ALL fwpack fwpack_deb)
endif()
foreach(package IN ITEMS fwinstall fwpack)
  string(TOUPPER ${package} name)
  set(CPACK_COMPONENT_${name}_GROUP ${package})
  set(CPACK_COMPONENT_${name}_DEB_GROUP ${package})
endforeach()
set(CPACK_DEBIAN_FWINSTALL_PACKAGE_NAME fwinstall)
set(CPACK_DEBIAN_FWINSTALL_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_FWINSTALL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FWINSTALL_DESCRIPTION
  "firmware installer for MTD NOR flash partitions\n\
fwinstall writes one component of a firmware image to the MTD flash\n\
partition that carries its label: it erases the whole device, writes the\n\
component in 1 KiB pieces and reads it back. The images are made with\n\
fwpack, in the package of that name, on a build host; this package holds\n\
what a device needs, and the glue for RAUC and SWUpdate as examples.")
set(CPACK_DEBIAN_FWPACK_PACKAGE_NAME fwpack)
set(CPACK_DEBIAN_FWPACK_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_FWPACK_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FWPACK_PACKAGE_SOURCE fwinstall)
set(CPACK_DEBIAN_FWPACK_DESCRIPTION
  "firmware image tool for fwinstall\n\
fwpack creates, signs (with minisign secret keys), lists and extracts\n\
the firmware images that fwinstall, in the package of that name, writes\n\
to a device's MTD NOR flash partitions. It runs on a build host.")
# Up to 1.3.0 the fwinstall package held fwpack too.
if(PROJECT_VERSION VERSION_GREATER 1.3.0)
  set(CPACK_DEBIAN_FWPACK_PACKAGE_REPLACES "fwinstall (<= 1.3.0)")
  set(CPACK_DEBIAN_FWPACK_PACKAGE_BREAKS "fwinstall (<= 1.3.0)")
endif()

set(CPACK_FWINSTALL_BUILT_USING "")
set(DEB_STATIC_COPYRIGHT "")
if(FWINSTALL_STATIC)
  # Static: no shared library to depend on.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  deb_static_libc(CPACK_FWINSTALL_BUILT_USING)
  if(NOT CPACK_FWINSTALL_BUILT_USING)
    message(WARNING "Debian packages: the package of the static C library was not found; the packages have no Built-Using")
  endif()
  if(FWINSTALL_SODIUM_ROOT)
    deb_static_library(sodium_source sodium_copyright libsodium
      "${FWINSTALL_SODIUM_LIBRARY}" "${FWINSTALL_SODIUM_ROOT}")
  else()
    deb_static_library(sodium_source sodium_copyright libsodium libsodium.a "")
  endif()
  if(sodium_source AND sodium_copyright)
    string(APPEND CPACK_FWINSTALL_BUILT_USING ", ${sodium_source}")
    set(DEB_STATIC_COPYRIGHT "\n\n${sodium_copyright}")
  else()
    message(WARNING "Debian packages: the package of the static libsodium, or its copyright file, was not found; the packages do not name it")
  endif()
  # OpenSSL's libcrypto, whose SHA-256 objects the executables carry.
  if(FWINSTALL_OPENSSL_ROOT)
    deb_static_library(openssl_source openssl_copyright openssl
      "${FWINSTALL_CRYPTO_LIBRARY}" "${FWINSTALL_OPENSSL_ROOT}")
  else()
    deb_static_library(openssl_source openssl_copyright openssl libcrypto.a "")
  endif()
  if(openssl_source AND openssl_copyright)
    string(APPEND CPACK_FWINSTALL_BUILT_USING ", ${openssl_source}")
    string(APPEND DEB_STATIC_COPYRIGHT "\n\n${openssl_copyright}")
  else()
    message(WARNING "Debian packages: the package of the static libcrypto (OpenSSL), or its copyright file, was not found; the packages do not name it")
  endif()
  foreach(package IN ITEMS fwinstall fwpack)
    install(FILES cmake/debian/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
      COMPONENT ${package}_deb EXCLUDE_FROM_ALL)
  endforeach()
elseif(deb_native)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # dpkg-shlibdeps can't read a cross toolchain's libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS)
    message(STATUS "Debian packages: a dynamic cross build's packages have no Depends "
      "unless CPACK_DEBIAN_PACKAGE_DEPENDS sets them")
  endif()
endif()

# /usr/share/doc/PACKAGE: the license as a machine-readable copyright
# file, and NEWS as the package's changelog. fwinstall carries xxHash's
# code (the read-back's hash); fwpack does not.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) [^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(DEB_LICENSE_TEXT " ${license}")
file(READ cmake/debian/xxhash.copyright DEB_XXHASH_COPYRIGHT)
foreach(package IN ITEMS fwinstall fwpack)
  if(package STREQUAL fwinstall)
    set(DEB_CARRIED "\n${DEB_XXHASH_COPYRIGHT}")
  else()
    set(DEB_CARRIED "")
  endif()
  configure_file(cmake/debian/copyright.in debian/${package}/copyright @ONLY)
endforeach()

find_program(AWK NAMES awk mawk gawk)
add_custom_command(OUTPUT debian/changelog.gz
  COMMAND ${AWK} -v "maintainer=${FWINSTALL_MAINTAINER}"
    -f ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.awk ${PROJECT_SOURCE_DIR}/NEWS > debian/changelog
  COMMAND gzip -9n -f debian/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.awk
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
foreach(package IN ITEMS fwinstall fwpack)
  install(FILES ${PROJECT_BINARY_DIR}/debian/${package}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package}_deb EXCLUDE_FROM_ALL)
endforeach()

# Installed-Size counted as dpkg counts it, Built-Using, and every mode
# set whatever the umask (see the file).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/control-fields.cmake)

# Two cpack runs over the same tree make the same bytes: the files and
# archive members are dated SOURCE_DATE_EPOCH, by default the last
# commit's date (see the file).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/source-date-epoch.cmake)
set(CPACK_FWINSTALL_SOURCE_DIR ${PROJECT_SOURCE_DIR})

include(CPack)
