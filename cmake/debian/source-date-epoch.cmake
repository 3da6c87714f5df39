# SPDX-License-Identifier: MIT
# The date the packages carry, so that two cpack runs over the same tree
# make the same bytes: CPack and dpkg-deb date every file and archive
# member SOURCE_DATE_EPOCH when it is set. A SOURCE_DATE_EPOCH in the
# environment wins; else it is the date of the tree's last commit, or,
# in a tree that is not a git checkout of its own (a release tarball, or
# a copy inside another project's checkout), the date of the newest
# release in NEWS ("fwinstall VERSION (YYYY-MM-DD[ HH:MM])", UTC).
#
# CPack runs this file before it makes the packages
# (CPACK_PROJECT_CONFIG_FILE), with CPACK_FWINSTALL_SOURCE_DIR set.
# As a script it prints the default for a tree:
#   cmake -DSOURCE_DIR=DIR -P cmake/debian/source-date-epoch.cmake

# The seconds since 1970 of a UTC date and time (days from the civil
# date, proleptic Gregorian calendar).
function(fwinstall_epoch_of year month day hour minute out)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR yoe "${year} - ${era} * 400")
  math(EXPR doy "(153 * ((${month} + 9) % 12) + 2) / 5 + ${day} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR seconds
    "(${era} * 146097 + ${doe} - 719468) * 86400 + ${hour} * 3600 + ${minute} * 60")
  set(${out} "${seconds}" PARENT_SCOPE)
endfunction()

# The date of the last commit of the checkout whose top is dir, or ""
# when dir is not the top of a checkout git can read.
function(fwinstall_commit_epoch dir out)
  set(${out} "" PARENT_SCOPE)
  find_program(FWINSTALL_GIT git)
  if(NOT FWINSTALL_GIT)
    return()
  endif()
  # safe.directory: a checkout owned by another user (root packaging a
  # user's tree) is read all the same; building it runs its code anyway.
  set(git ${FWINSTALL_GIT} -c "safe.directory=${dir}" -C "${dir}")
  execute_process(COMMAND ${git} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(status OR top STREQUAL "")
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${dir}" dir)
  if(NOT top STREQUAL dir)
    return()	# the tree is a part of another checkout
  endif()
  execute_process(COMMAND ${git} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status AND epoch MATCHES "^[0-9]+$")
    set(${out} "${epoch}" PARENT_SCOPE)
  endif()
endfunction()

# The date of NEWS's first release heading, or "".
function(fwinstall_news_epoch dir out)
  set(${out} "" PARENT_SCOPE)
  if(NOT EXISTS "${dir}/NEWS")
    return()
  endif()
  file(STRINGS "${dir}/NEWS" headings
    REGEX "^fwinstall [0-9][^ ]* \\([0-9]+-[0-9]+-[0-9]+( [0-9][0-9]:[0-9][0-9])?\\)$")
  if(NOT headings)
    return()
  endif()
  list(GET headings 0 heading)
  string(REGEX MATCH "\\(([0-9]+)-([0-9]+)-([0-9]+)( ([0-9][0-9]):([0-9][0-9]))?\\)$"
    date "${heading}")
  set(year "${CMAKE_MATCH_1}")
  set(month "${CMAKE_MATCH_2}")
  set(day "${CMAKE_MATCH_3}")
  set(hour 0)
  set(minute 0)
  if(CMAKE_MATCH_4)
    set(hour "${CMAKE_MATCH_5}")
    set(minute "${CMAKE_MATCH_6}")
  endif()
  # The numbers without their leading zeros, for math().
  foreach(v IN ITEMS year month day hour minute)
    string(REGEX REPLACE "^0+([0-9])" "\\1" ${v} "${${v}}")
  endforeach()
  fwinstall_epoch_of(${year} ${month} ${day} ${hour} ${minute} epoch)
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

function(fwinstall_source_date_epoch dir out)
  fwinstall_commit_epoch("${dir}" epoch)
  if(epoch STREQUAL "")
    fwinstall_news_epoch("${dir}" epoch)
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  fwinstall_source_date_epoch("${SOURCE_DIR}" epoch)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${epoch}")
elseif(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_FWINSTALL_SOURCE_DIR)
  fwinstall_source_date_epoch("${CPACK_FWINSTALL_SOURCE_DIR}" epoch)
  if(epoch STREQUAL "")
    message(WARNING "Packages: no commit date and no release in NEWS; "
      "set SOURCE_DATE_EPOCH for packages that two runs make alike")
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
