# Finds the Python 3 interpreters to test the module on.
#
# PYTHON3 (cache or environment variable) names one or more interpreters,
# separated by ";" or ","; each must run and have its headers. Without it,
# every Python 3 from 3.9 on that the machine has: the python3 on PATH and
# the versions under pyenv's root ($PYENV_ROOT, else ~/.pyenv); with
# JOS_PYTHON3_ALL off, only the first of those. None found is no error: the
# Python 3 build is then skipped with a message.
#
# Sets JOS_PYTHON3_TAGS (e.g. "py3.11") and, for each tag, <tag>_EXECUTABLE
# and <tag>_INCLUDE_DIR.
#
# Not CMake's FindPython3: it finds one interpreter per configure (its
# results are cached under one set of names), and the build tests one
# stable-ABI module on several; its stable-ABI component needs CMake 3.26,
# newer than the 3.25 of Debian's current release.

set(PYTHON3 "$ENV{PYTHON3}" CACHE STRING "Python 3 interpreters to test the module on (a;b)")
option(JOS_PYTHON3_ALL "Without PYTHON3: every Python 3 from 3.9 on that the machine has, not only the first" ON)

function(_jos_try_python3 candidate out_include out_version)
  set(${out_include} "" PARENT_SCOPE)
  execute_process(
    COMMAND "${candidate}" -c
      "import sys, sysconfig; assert sys.version_info[:2] >= (3, 9); sys.stdout.write(sysconfig.get_paths()['include'] + '|' + '%d.%d' % sys.version_info[:2])"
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
  jos_pyenv_interpreters("3.*/bin/python3" _pyenv_pythons)
  list(APPEND _python3_candidates ${_pyenv_pythons})
endif()

foreach(candidate IN LISTS _python3_candidates)
  if(NOT candidate)
    continue()
  endif()
  _jos_try_python3("${candidate}" include version)
  if(NOT include)
    if(PYTHON3)
      message(FATAL_ERROR "PYTHON3 names ${candidate}, which is not a working Python 3.9 or later with its "
                          "headers. The build folder keeps this PYTHON3 until make clean (or until "
                          "make PYTHON3=... names others).")
    endif()
    continue()
  endif()
  if(NOT PYTHON3 AND NOT JOS_PYTHON3_ALL AND JOS_PYTHON3_TAGS)
    break()
  endif()
  set(tag "py${version}")
  if(tag IN_LIST JOS_PYTHON3_TAGS)
    continue()  # the one on PATH is often one of pyenv's too
  endif()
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
