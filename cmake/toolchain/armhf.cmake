# Cross build for armhf (32-bit, little-endian): make test-cross ARCH=armhf.
set(KEST_CROSS_ARCH armhf)
set(KEST_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
