# opkg packages, one per interpreter built: build/ipk/<tag>/
# enigma2-plugin-extensions-vidrel-jos_<version>_<arch>.ipk, holding the
# module, its skin and its placeholder poster under the plugin's folder.
# A box's feed is for one interpreter; the packages for Python 2 and
# Python 3 have the same name and differ in what they depend on, as the
# feeds' own packages do.

if(NOT JOS_IPK_ARCH_DEFAULT)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine OUTPUT_VARIABLE _triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_triple MATCHES "^x86_64")
    set(JOS_IPK_ARCH_DEFAULT "x86_64")
  elseif(_triple MATCHES "^aarch64")
    set(JOS_IPK_ARCH_DEFAULT "aarch64")
  elseif(_triple MATCHES "^arm.*hf")
    set(JOS_IPK_ARCH_DEFAULT "armv7ahf-neon")
  elseif(_triple MATCHES "^mipsel")
    set(JOS_IPK_ARCH_DEFAULT "mips32el")
  elseif(_triple MATCHES "^i.86")
    set(JOS_IPK_ARCH_DEFAULT "i686")
  else()
    string(REGEX REPLACE "-.*" "" JOS_IPK_ARCH_DEFAULT "${_triple}")
  endif()
endif()
set(JOS_IPK_ARCH "${JOS_IPK_ARCH_DEFAULT}" CACHE STRING "opkg architecture of the packages (the box feed's name)")
set(JOS_IPK_MAINTAINER "Vidrel plugin maintainers" CACHE STRING "Maintainer field of the packages")
set(JOS_IPK_NAME "enigma2-plugin-extensions-vidrel-jos")

set(_plugin_source "${CMAKE_CURRENT_SOURCE_DIR}/plugin")
set(_ipk_targets)
foreach(tag IN LISTS JOS_TAGS)
  set(version "${${tag}_VERSION}")
  if(tag STREQUAL "py2")
    set(depends "python-core (>= 2.7), python-json, python-imaging")
    set(built_for "Python 2.7")
  else()
    # The Python 3 module is built on the stable ABI: every Python 3 from
    # the ABI's version on loads it.
    math(EXPR _minor "(${JOS_PYTHON3_ABI} >> 16) & 255")
    set(depends "python3-core (>= 3.${_minor}), python3-json, python3-pillow")
    set(built_for "Python 3.${_minor} and later")
  endif()
  set(ipk "${CMAKE_BINARY_DIR}/ipk/${tag}/${JOS_IPK_NAME}_${PROJECT_VERSION}_${JOS_IPK_ARCH}.ipk")
  set(staged "${CMAKE_BINARY_DIR}/ipk/${tag}/jos.so")
  if(CMAKE_STRIP)
    set(strip_command "${CMAKE_STRIP}" --strip-unneeded -o "${staged}" "$<TARGET_FILE:jos_${tag}>")
  else()
    set(strip_command "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:jos_${tag}>" "${staged}")
  endif()
  add_custom_command(
    OUTPUT "${ipk}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/ipk/${tag}"
    COMMAND ${strip_command}
    COMMAND "${JOS_TOOL_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/make_ipk.py" "${ipk}"
      "--field=Package=${JOS_IPK_NAME}"
      "--field=Version=${PROJECT_VERSION}"
      "--field=Architecture=${JOS_IPK_ARCH}"
      "--field=Depends=${depends}"
      "--field=Section=extra"
      "--field=Priority=optional"
      "--field=Maintainer=${JOS_IPK_MAINTAINER}"
      "--field=Description=Similar titles screen of the Vidrel plugin (compiled module for ${built_for})"
      "--file=${staged}=/${JOS_PLUGIN_PATH}/jos.so"
      "--file=${_plugin_source}/skin/VidrelJos.xml=/${JOS_PLUGIN_PATH}/skin/VidrelJos.xml"
      "--file=${_plugin_source}/skin/images/nocover.jpg=/${JOS_PLUGIN_PATH}/skin/images/nocover.jpg"
    DEPENDS jos_${tag} "${CMAKE_CURRENT_SOURCE_DIR}/tools/make_ipk.py"
            "${_plugin_source}/skin/VidrelJos.xml" "${_plugin_source}/skin/images/nocover.jpg"
    COMMENT "Packaging ${JOS_IPK_NAME} for ${built_for} (${JOS_IPK_ARCH})"
    VERBATIM)
  add_custom_target(ipk_${tag} ALL DEPENDS "${ipk}")
  set(${tag}_IPK "${ipk}")
  list(APPEND _ipk_targets ipk_${tag})
endforeach()
add_custom_target(ipk DEPENDS ${_ipk_targets})
