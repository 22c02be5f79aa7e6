# Finds the Python 3 interpreters to build the module for.
#
# PYTHON3 (cache or environment variable) names one or more interpreters,
# separated by ";" or ","; each must run and have its headers. Without it,
# the python3 on PATH is taken when it has its headers. None found is no
# error: the Python 3 build is then skipped with a message.
#
# Sets JOS_PYTHON3_TAGS (e.g. "py3.11") and, for each tag, <tag>_EXECUTABLE
# and <tag>_INCLUDE_DIR.

set(PYTHON3 "$ENV{PYTHON3}" CACHE STRING "Python 3 interpreters to build the module for (a;b)")

function(_jos_try_python3 candidate out_include out_version)
  set(${out_include} "" PARENT_SCOPE)
  execute_process(
    COMMAND "${candidate}" -c
      "import sys, sysconfig; assert sys.version_info[0] == 3; sys.stdout.write(sysconfig.get_paths()['include'] + '|' + '%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE found
    ERROR_QUIET
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    return()
  endif()
  string(REPLACE "|" ";" found "${found}")
  list(GET found 0 include)
  list(GET found 1 version)
  if(EXISTS "${include}/Python.h")
    set(${out_include} "${include}" PARENT_SCOPE)
    set(${out_version} "${version}" PARENT_SCOPE)
  endif()
endfunction()

set(JOS_PYTHON3_TAGS)
if(PYTHON3)
  string(REPLACE "," ";" _python3_candidates "${PYTHON3}")
else()
  find_program(_path_python3 NAMES python3 NO_CACHE)
  set(_python3_candidates "${_path_python3}")
endif()

foreach(candidate IN LISTS _python3_candidates)
  if(NOT candidate)
    continue()
  endif()
  _jos_try_python3("${candidate}" include version)
  if(NOT include)
    if(PYTHON3)
      message(FATAL_ERROR "PYTHON3 names ${candidate}, which is not a working Python 3 with its headers.")
    endif()
    continue()
  endif()
  set(tag "py${version}")
  # The interpreter itself, not a shim that picks one at run time.
  execute_process(COMMAND "${candidate}" -c "import sys; sys.stdout.write(sys.executable)"
                  OUTPUT_VARIABLE executable)
  list(APPEND JOS_PYTHON3_TAGS "${tag}")
  set(${tag}_EXECUTABLE "${executable}")
  set(${tag}_INCLUDE_DIR "${include}")
  message(STATUS "Python ${version}: ${executable} (headers in ${include})")
endforeach()
list(REMOVE_DUPLICATES JOS_PYTHON3_TAGS)
if(NOT JOS_PYTHON3_TAGS)
  message(STATUS "No Python 3 with headers found: building for Python 2.7 only (PYTHON3=... to add one).")
endif()
