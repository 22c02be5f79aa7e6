# A box build: the module for each target Python whose headers are in the
# sysroot (or named by JOS_TARGET_PYTHON2_INCLUDE / JOS_TARGET_PYTHON3_INCLUDE);
# without any, only the pure C++ is built.
#
# Where the sysroot also holds the interpreters themselves (a sysroot from
# `make box-sysroot`) and qemu-user is installed, each gets a stand-in box
# and a wrapper, and the module suites run on the box's CPU under emulation:
# tags py2 and py3.X with the sysroot's interpreters (py3.X runs the one
# Python 3 module, built on the stable ABI), and py2-previous with
# the Python 2.7 of JOS_SYSROOT_PREVIOUS (the release before, with its older
# C library and C++ runtime), which runs the same py2 module.

set(JOS_TARGET_PYTHON2_INCLUDE "" CACHE PATH "The box's Python 2.7 headers")
set(JOS_TARGET_PYTHON3_INCLUDE "" CACHE PATH "The box's Python 3 headers (usr/include/python3.X)")
set(_previous_default "")
if(CMAKE_SYSROOT)
  get_filename_component(_sysroot_name "${CMAKE_SYSROOT}" NAME)
  get_filename_component(_sysroot_parent "${CMAKE_SYSROOT}" DIRECTORY)
  if(_sysroot_name STREQUAL "current" AND EXISTS "${_sysroot_parent}/previous")
    set(_previous_default "${_sysroot_parent}/previous")
  endif()
endif()
set(JOS_SYSROOT_PREVIOUS "${_previous_default}" CACHE PATH "An older runtime of the same CPU to test the Python 2.7 module on")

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

set(_module_tags)
if(JOS_TARGET_PYTHON2_INCLUDE)
  set(py2_VERSION "2.7")
  jos_add_module(py2 "${JOS_TARGET_PYTHON2_INCLUDE}" "${CMAKE_BINARY_DIR}/target-py2")
  list(APPEND _module_tags py2)
  message(STATUS "Target Python 2.7 headers: ${JOS_TARGET_PYTHON2_INCLUDE}")
endif()
if(JOS_TARGET_PYTHON3_INCLUDE)
  get_filename_component(_name "${JOS_TARGET_PYTHON3_INCLUDE}" NAME)  # python3.X
  string(SUBSTRING "${_name}" 6 -1 _version)
  set(py3_VERSION "3")
  set(JOS_TARGET_PYTHON3_VERSION "${_version}")
  jos_add_module(py3 "${JOS_TARGET_PYTHON3_INCLUDE}" "${CMAKE_BINARY_DIR}/target-py3")
  list(APPEND _module_tags py3)
  message(STATUS "Target Python ${_version} headers: ${JOS_TARGET_PYTHON3_INCLUDE} (stable ABI ${JOS_PYTHON3_ABI})")
endif()
if(NOT JOS_TAGS)
  message(STATUS "No target Python headers (JOS_SYSROOT or JOS_TARGET_PYTHON*_INCLUDE): building the pure C++ only.")
endif()

# The baseline check, for every module built: symbol versions, and on MIPS
# the instruction set.
set(JOS_BASELINE_ARGS)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
  find_program(JOS_CROSS_OBJDUMP NAMES "${JOS_CROSS_PREFIX}objdump" REQUIRED)
  set(JOS_BASELINE_ARGS "--objdump=${JOS_CROSS_OBJDUMP}")
endif()

# Interpreters of the sysroot under qemu-user.
set(JOS_RUNTIME_TAGS)
if(JOS_QEMU_CPU)
  find_program(JOS_QEMU NAMES "qemu-${JOS_QEMU_CPU}" "qemu-${JOS_QEMU_CPU}-static")
endif()
if(JOS_QEMU AND CMAKE_SYSROOT AND _module_tags)
  set(_qemu_env "")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
    # qemu's own fault with the error of a refused connect (see the source).
    add_library(qemu_connect_errno MODULE "${CMAKE_CURRENT_SOURCE_DIR}/tests/box/qemu_connect_errno.cpp")
    target_link_libraries(qemu_connect_errno PRIVATE dl)
    set_target_properties(qemu_connect_errno PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
    set(_qemu_env "-E LD_PRELOAD=${CMAKE_BINARY_DIR}/qemu_connect_errno.so")
  endif()

  # jos_add_box_runtime(tag module_tag sysroot interpreter)
  function(jos_add_box_runtime tag module_tag sysroot interpreter)
    set(root "${CMAKE_BINARY_DIR}/root-${tag}")
    set(executable "${CMAKE_BINARY_DIR}/interpreter-${tag}")
    file(WRITE "${executable}.in" "#!/bin/sh
# ${interpreter} of the box's runtime, under qemu-user.
exec \"${JOS_QEMU}\" -L \"${sysroot}\" ${_qemu_env} \"${sysroot}/usr/bin/${interpreter}\" \"$@\"
")
    configure_file("${executable}.in" "${executable}" COPYONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_target(box_${tag} ALL
      COMMAND "${JOS_TOOL_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/layout_box.py" "${CMAKE_CURRENT_SOURCE_DIR}" "${root}"
      COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:jos_${module_tag}>" "${root}/${JOS_PLUGIN_PATH}/jos.so"
      DEPENDS jos_${module_tag}
      COMMENT "Laying out the stand-in box in ${root}"
      VERBATIM)
    if(TARGET qemu_connect_errno)
      add_dependencies(box_${tag} qemu_connect_errno)
    endif()
    set(JOS_BOX_ROOT "${root}")
    set(JOS_PYTHON "${executable}")
    set(JOS_INTERPRETER_ENV "")
    set(JOS_RUN_ENV "")
    set(JOS_TEST_ENV "${CMAKE_BINARY_DIR}/test-env/${tag}")
    configure_file("${CMAKE_CURRENT_SOURCE_DIR}/tools/run-python.in" "${CMAKE_BINARY_DIR}/python-${tag}" @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${tag}_ROOT "${root}" PARENT_SCOPE)
    set(${tag}_EXECUTABLE "${executable}" PARENT_SCOPE)
    set(${tag}_WRAPPER "${CMAKE_BINARY_DIR}/python-${tag}" PARENT_SCOPE)
    string(REGEX REPLACE "^python" "" version "${interpreter}")
    set(${tag}_VERSION "${version}" PARENT_SCOPE)
    set(${tag}_MODULE "${module_tag}" PARENT_SCOPE)
    set(JOS_RUNTIME_TAGS ${JOS_RUNTIME_TAGS} ${tag} PARENT_SCOPE)
    message(STATUS "Box runtime ${tag}: ${sysroot}/usr/bin/${interpreter} under ${JOS_QEMU}")
  endfunction()

  if(TARGET jos_py2 AND EXISTS "${CMAKE_SYSROOT}/usr/bin/python2.7")
    jos_add_box_runtime(py2 py2 "${CMAKE_SYSROOT}" python2.7)
  endif()
  if(TARGET jos_py3 AND EXISTS "${CMAKE_SYSROOT}/usr/bin/python${JOS_TARGET_PYTHON3_VERSION}")
    jos_add_box_runtime(py${JOS_TARGET_PYTHON3_VERSION} py3 "${CMAKE_SYSROOT}" python${JOS_TARGET_PYTHON3_VERSION})
  endif()
  if(TARGET jos_py2 AND JOS_SYSROOT_PREVIOUS AND EXISTS "${JOS_SYSROOT_PREVIOUS}/usr/bin/python2.7")
    jos_add_box_runtime(py2-previous py2 "${JOS_SYSROOT_PREVIOUS}" python2.7)
  endif()
endif()
if(NOT JOS_RUNTIME_TAGS)
  message(STATUS "No box runtime to test on (a sysroot with its interpreters, and qemu-${JOS_QEMU_CPU})")
endif()
