# Little-endian MIPS (older boxes), with Debian's cross compiler
# (apt-get install g++-mipsel-linux-gnu) or an image SDK's.
#
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel-linux-gnu.cmake \
#         -DJOS_SYSROOT=/path/to/sdk/sysroots/<machine>
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(JOS_CROSS_PREFIX "mipsel-linux-gnu-" CACHE STRING "Prefix of the cross tools")
set(CMAKE_CXX_COMPILER "${JOS_CROSS_PREFIX}g++")
set(CMAKE_STRIP "${JOS_CROSS_PREFIX}strip" CACHE FILEPATH "strip for the target")
set(JOS_IPK_ARCH_DEFAULT "mips32el")
set(JOS_QEMU_CPU "mipsel")
# Debian's compiler emits MIPS32 release 2 code by default; the older boxes
# run plain MIPS32 only.
set(CMAKE_CXX_FLAGS_INIT "-march=mips32")
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
