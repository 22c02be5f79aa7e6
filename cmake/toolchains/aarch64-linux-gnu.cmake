# 64-bit ARM boxes, with Debian's cross compiler
# (apt-get install g++-aarch64-linux-gnu) or an image SDK's.
#
#   cmake -S . -B build-box-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DJOS_SYSROOT=/path/to/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(JOS_CROSS_PREFIX "aarch64-linux-gnu-" CACHE STRING "Prefix of the cross tools")
set(CMAKE_CXX_COMPILER "${JOS_CROSS_PREFIX}g++")
set(CMAKE_STRIP "${JOS_CROSS_PREFIX}strip" CACHE FILEPATH "strip for the target")
set(JOS_IPK_ARCH_DEFAULT "aarch64")
set(JOS_QEMU_CPU "aarch64")
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
