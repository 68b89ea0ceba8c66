# Cross build for the board: ARMv7-A with NEON, hard-float, 32-bit, with
# Debian's cross compiler (crossbuild-essential-armhf) and the armhf
# libraries installed beside the PC's (multiarch).
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DVOIP_PLATFORM=device
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VOIP_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VOIP_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VOIP_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VOIP_TRIPLET})
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")

# Headers and libraries of the board come from the multiarch folders only;
# programs (python3, the generators) are the PC's.
set(CMAKE_FIND_ROOT_PATH /usr/${VOIP_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VOIP_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under the user-mode emulator with the machine's own root:
# the multiarch loader and libraries (libc6:armhf, libstdc++6:armhf). The
# cross folder's loader must not be mixed with them (it is a different build
# of the C library and crashes with the multiarch one).
find_program(VOIP_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(VOIP_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOIP_QEMU_ARM} -L /)
endif()
