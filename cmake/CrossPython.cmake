# For a cross build: the box's Python headers from the SDK's sysroot. A
# module is built for each interpreter whose headers are there (or named by
# JOS_TARGET_PYTHON2_INCLUDE / JOS_TARGET_PYTHON3_INCLUDE); without any, only
# the pure C++ is built. Nothing is run for the target.

set(JOS_TARGET_PYTHON2_INCLUDE "" CACHE PATH "The box's Python 2.7 headers")
set(JOS_TARGET_PYTHON3_INCLUDE "" CACHE PATH "The box's Python 3 headers (usr/include/python3.X)")

if(NOT JOS_TARGET_PYTHON2_INCLUDE AND CMAKE_SYSROOT AND EXISTS "${CMAKE_SYSROOT}/usr/include/python2.7/Python.h")
  set(JOS_TARGET_PYTHON2_INCLUDE "${CMAKE_SYSROOT}/usr/include/python2.7")
endif()
if(NOT JOS_TARGET_PYTHON3_INCLUDE AND CMAKE_SYSROOT)
  file(GLOB _python3_headers "${CMAKE_SYSROOT}/usr/include/python3.*/Python.h")
  if(_python3_headers)
    list(GET _python3_headers 0 _python3_header)
    get_filename_component(JOS_TARGET_PYTHON3_INCLUDE "${_python3_header}" DIRECTORY)
  endif()
endif()

find_program(JOS_TOOL_PYTHON NAMES python3 python2.7 python)

if(JOS_TARGET_PYTHON2_INCLUDE)
  set(py2_VERSION "2.7")
  jos_add_module(py2 "${JOS_TARGET_PYTHON2_INCLUDE}" "${CMAKE_BINARY_DIR}/target-py2")
  message(STATUS "Target Python 2.7 headers: ${JOS_TARGET_PYTHON2_INCLUDE}")
endif()
if(JOS_TARGET_PYTHON3_INCLUDE)
  get_filename_component(_name "${JOS_TARGET_PYTHON3_INCLUDE}" NAME)  # python3.X
  string(SUBSTRING "${_name}" 6 -1 _version)
  set(py${_version}_VERSION "${_version}")
  jos_add_module(py${_version} "${JOS_TARGET_PYTHON3_INCLUDE}" "${CMAKE_BINARY_DIR}/target-py${_version}")
  message(STATUS "Target Python ${_version} headers: ${JOS_TARGET_PYTHON3_INCLUDE}")
endif()
if(NOT JOS_TAGS)
  message(STATUS "No target Python headers (JOS_SYSROOT or JOS_TARGET_PYTHON*_INCLUDE): building the pure C++ only.")
endif()
