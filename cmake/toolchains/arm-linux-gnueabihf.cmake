# 32-bit ARM, hard float (most ARM boxes), with Debian's cross compiler
# (apt-get install g++-arm-linux-gnueabihf) or an image SDK's.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake \
#         -DJOS_SYSROOT=/path/to/sdk/sysroots/<machine>
#
# The box's Python headers are taken from the sysroot (usr/include/python2.7,
# usr/include/python3.X); without them only the pure C++ is built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(JOS_CROSS_PREFIX "arm-linux-gnueabihf-" CACHE STRING "Prefix of the cross tools")
set(CMAKE_CXX_COMPILER "${JOS_CROSS_PREFIX}g++")
set(CMAKE_STRIP "${JOS_CROSS_PREFIX}strip" CACHE FILEPATH "strip for the target")
set(JOS_IPK_ARCH_DEFAULT "armv7ahf-neon")
set(JOS_QEMU_CPU "arm")
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
