# Common part of the cross toolchain files: Debian's cross compiler for
# KEST_CROSS_TRIPLET, the target's libraries from the sysroot that
# scripts/cross-sysroot unpacks under build/cross/<arch>/, and static
# linking, so the programs run under qemu-user (through binfmt_misc, also
# inside the test sandbox) without a foreign dynamic loader or library path.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KEST_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KEST_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KEST_CROSS_TRIPLET})

get_filename_component(KEST_CROSS_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/cross/${KEST_CROSS_ARCH}/sysroot" ABSOLUTE)
if(NOT EXISTS "${KEST_CROSS_SYSROOT}/.complete")
  message(FATAL_ERROR "no sysroot for ${KEST_CROSS_ARCH}: run scripts/cross-sysroot ${KEST_CROSS_ARCH}")
endif()

set(CMAKE_FIND_ROOT_PATH ${KEST_CROSS_SYSROOT} /usr/${KEST_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(KEST_STATIC_LINK ON)

set(ENV{PKG_CONFIG_LIBDIR} "${KEST_CROSS_SYSROOT}/usr/lib/${KEST_CROSS_TRIPLET}/pkgconfig:${KEST_CROSS_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KEST_CROSS_SYSROOT}")

# The libraries' headers after the compiler's own, so the cross C library's
# headers always come first.
set(CMAKE_C_FLAGS_INIT "-idirafter ${KEST_CROSS_SYSROOT}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter ${KEST_CROSS_SYSROOT}/usr/include")
# ICU's static libraries need the C++ runtime, threads and libdl.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -pthread")
set(CMAKE_CXX_STANDARD_LIBRARIES "-ldl -lm")
set(CMAKE_C_STANDARD_LIBRARIES "-ldl -lm")
