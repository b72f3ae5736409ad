# Cross build for s390x (big-endian, 64-bit): make test-cross ARCH=s390x.
set(KEST_CROSS_ARCH s390x)
set(KEST_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
