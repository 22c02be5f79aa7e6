# What every cross toolchain file shares: the SDK's sysroot, and finding
# headers and libraries only there.
set(JOS_SYSROOT "$ENV{JOS_SYSROOT}" CACHE PATH "The box image SDK's sysroot for the target")
if(JOS_SYSROOT)
  set(CMAKE_SYSROOT "${JOS_SYSROOT}")
  set(CMAKE_FIND_ROOT_PATH "${JOS_SYSROOT}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
