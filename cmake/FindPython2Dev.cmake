# Finds a Python 2.7 interpreter that runs and has its C headers.
#
# Order: the PYTHON2 cache variable or environment variable, then python2.7
# on PATH, then the interpreters under pyenv's root ($PYENV_ROOT, else
# ~/.pyenv). A candidate counts only if it really starts (a pyenv shim for a
# version that is not selected does not) and its Python.h exists.
#
# Sets PYTHON2_EXECUTABLE and PYTHON2_INCLUDE_DIR, or stops with one message.
#
# Not CMake's FindPython2: it takes the first python2.7 it meets, and a pyenv
# shim on PATH is one that may not run at all; this tries each candidate.

function(_jos_try_python2 candidate out_include)
  set(${out_include} "" PARENT_SCOPE)
  if(NOT candidate)
    return()
  endif()
  execute_process(
    COMMAND "${candidate}" -c
      "import sys, sysconfig; assert sys.version_info[:2] == (2, 7); sys.stdout.write(sysconfig.get_paths()['include'])"
    OUTPUT_VARIABLE include
    ERROR_QUIET
    RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND EXISTS "${include}/Python.h")
    set(${out_include} "${include}" PARENT_SCOPE)
  endif()
endfunction()

set(PYTHON2 "$ENV{PYTHON2}" CACHE FILEPATH "Python 2.7 interpreter to build the module for")

set(_candidates)
if(PYTHON2)
  list(APPEND _candidates "${PYTHON2}")
else()
  find_program(_path_python2 NAMES python2.7 NO_CACHE)
  if(_path_python2)
    list(APPEND _candidates "${_path_python2}")
  endif()
  jos_pyenv_interpreters("2.7*/bin/python2.7" _pyenv_pythons ORDER DESCENDING)
  list(APPEND _candidates ${_pyenv_pythons})
endif()

set(PYTHON2_EXECUTABLE "")
foreach(candidate IN LISTS _candidates)
  _jos_try_python2("${candidate}" include)
  if(include)
    set(PYTHON2_EXECUTABLE "${candidate}")
    set(PYTHON2_INCLUDE_DIR "${include}")
    break()
  endif()
endforeach()

if(NOT PYTHON2_EXECUTABLE)
  if(PYTHON2)
    # The cache keeps what was given: say so, or every later make repeats the failure.
    string(CONCAT _where "PYTHON2=${PYTHON2} is not a working Python 2.7 with its headers. The build "
                         "folder keeps this PYTHON2 until make clean (or until make PYTHON2=... names another).")
  else()
    set(_where "No Python 2.7 was found (python2.7 on PATH, then pyenv's versions).")
  endif()
  message(FATAL_ERROR
    "${_where} Install Python 2.7 with its development headers "
    "(for example with pyenv: pyenv install 2.7.18) or point PYTHON2 at "
    "such an interpreter: make PYTHON2=/path/to/python2.7")
endif()
message(STATUS "Python 2.7: ${PYTHON2_EXECUTABLE} (headers in ${PYTHON2_INCLUDE_DIR})")
