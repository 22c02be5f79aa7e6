set(CMAKE_HOST_SYSTEM "Linux-7.3.0-fc-v793")
set(CMAKE_HOST_SYSTEM_NAME "Linux")
set(CMAKE_HOST_SYSTEM_VERSION "7.3.0-fc-v793")
set(CMAKE_HOST_SYSTEM_PROCESSOR "x86_64")

include("/work/main/cmake/toolchains/arm-linux-gnueabihf.cmake")

set(CMAKE_SYSTEM "Linux")
set(CMAKE_SYSTEM_NAME "Linux")
set(CMAKE_SYSTEM_VERSION "")
set(CMAKE_SYSTEM_PROCESSOR "arm")

set(CMAKE_CROSSCOMPILING "TRUE")

set(CMAKE_SYSTEM_LOADED 1)
