# Cross build for 32-bit ARM (ARMv7, hard-float user space) with Debian's
# arm-linux-gnueabihf toolchain. Test programs run under qemu-arm, with
# the target's C library from /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(TOVU_CROSS_PREFIX arm-linux-gnueabihf-)
set(CMAKE_C_COMPILER ${TOVU_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${TOVU_CROSS_PREFIX}g++)
set(CMAKE_LINKER ${TOVU_CROSS_PREFIX}ld)
set(CMAKE_OBJCOPY ${TOVU_CROSS_PREFIX}objcopy)
set(CMAKE_AR ${TOVU_CROSS_PREFIX}ar)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
