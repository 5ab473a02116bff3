# Cross build for 32-bit ARM Linux (ARMv7-A, VFPv3, hard float) with Debian's cross compiler and
# the armhf builds of our libraries from multiarch (/usr/lib/arm-linux-gnueabihf). Programs built
# here run on the build machine under qemu-arm user emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(triple arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3 -mfloat-abi=hard")

# Multiarch: headers common to all architectures stay in /usr/include, libraries, CMake package
# files and pkg-config files of armhf sit in the triple's directories, which CMake and the
# triple's pkg-config search on their own.
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
set(PKG_CONFIG_EXECUTABLE ${triple}-pkg-config CACHE FILEPATH "pkg-config for armhf")

# The multiarch loader and libc (libc6:armhf), which the armhf libraries were built against, sit
# where an armhf system has them, so qemu-arm needs no other root: "-L /". With the cross
# compiler's copy as root (-L /usr/arm-linux-gnueabihf) its loader, a different glibc build, would
# still find libc and the other libraries in multiarch and mix the two builds in one process.
find_program(ORBINE_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORBINE_QEMU_ARM};-L;/)
