# What other programs build against: the shared library, the installed tree
# (make install), the pkg-config file, the CMake package and the Debian
# packages (make deb).
include(GNUInstallDirs)

# libkest.so.1: the library and the real platform, exporting exactly the names
# the public headers declare; the version script is made from the headers, so
# a new public operation is exported with no list to keep.
set(KEST_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/kest.map)
file(GLOB KEST_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/kest/*.h)
add_custom_command(
  OUTPUT ${KEST_VERSION_SCRIPT}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/kest-public-symbols ${CMAKE_C_COMPILER} ${CMAKE_SOURCE_DIR}/include
          --version-script ${KEST_VERSION_SCRIPT}
  DEPENDS ${KEST_PUBLIC_HEADERS} ${CMAKE_SOURCE_DIR}/scripts/kest-public-symbols
  COMMENT "Listing the public C API for libkest.so")
add_custom_target(kest_version_script DEPENDS ${KEST_VERSION_SCRIPT})

set_target_properties(kest_objects kest kest_platform_linux PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(kest_shared SHARED $<TARGET_OBJECTS:kest_objects> $<TARGET_OBJECTS:kest> $<TARGET_OBJECTS:kest_platform_linux>)
add_dependencies(kest_shared kest_version_script)
set_target_properties(kest_shared PROPERTIES
  OUTPUT_NAME kest EXPORT_NAME kest
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LINKER_LANGUAGE CXX
  LINK_DEPENDS ${KEST_VERSION_SCRIPT})
target_include_directories(kest_shared PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(kest_shared PRIVATE PkgConfig::NETTLE ${BERKELEY_DB_LIBRARY} ${CRYPT_LIBRARY} ${CMAKE_DL_LIBS})
target_link_options(kest_shared PRIVATE
  -Wl,--version-script=${KEST_VERSION_SCRIPT} -Wl,--no-undefined -Wl,--as-needed)

# The installed tree. Components: runtime (libkest.so.1), dev (headers,
# static libraries, libkest.so, kest.pc, the CMake package), tools.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/kest DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(TARGETS kest_shared EXPORT kestTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
# The installed libkest.a serves static programs, which cannot load ICU
# with dlopen (a static program that dlopens a shared library crashes in
# its start-up): its ICU loader calls ICU directly, and kest.pc names ICU's
# libraries for a static link. A program linking libkest.so gets ICU loaded
# on first use instead.
if(KEST_STATIC_LINK)
  set(KEST_INSTALLED_ARCHIVE kest)
else()
  add_library(kest_icu_linked STATIC $<TARGET_OBJECTS:kest_objects> ${KEST_ICU_LOADER})
  target_include_directories(kest_icu_linked PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR} ${ICU_INCLUDE_DIRS})
  target_compile_definitions(kest_icu_linked PRIVATE KEST_ICU_LINKED)
  set_target_properties(kest_icu_linked PROPERTIES OUTPUT_NAME kest ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/icu-linked)
  set(KEST_INSTALLED_ARCHIVE kest_icu_linked)
endif()
install(TARGETS ${KEST_INSTALLED_ARCHIVE} kest_platform_linux ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT kestTargets NAMESPACE kest:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kest COMPONENT dev)

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kestConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kestConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kest)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kestConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kestConfig.cmake ${CMAKE_BINARY_DIR}/kestConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kest COMPONENT dev)

# kest.pc finds its tree from where it lies, so the installed tree can be
# moved (DESTDIR, a package's root) and still be built against.
file(RELATIVE_PATH KEST_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KEST_PC_TO_PREFIX "${KEST_PC_TO_PREFIX}")
get_filename_component(KEST_DB_LIB_NAME ${BERKELEY_DB_LIBRARY} NAME)
string(REGEX REPLACE "^lib(.*)\\.(so|a)$" "\\1" KEST_DB_LIB_NAME ${KEST_DB_LIB_NAME})
# The installed libkest.a calls ICU directly: a static link names ICU's
# libraries right after the library's own, before the C++ runtime they need
# too (as a requirement, pkg-config would put them after it).
set(KEST_ICU_STATIC_LIBS ${ICU_STATIC_LDFLAGS})
list(FILTER KEST_ICU_STATIC_LIBS INCLUDE REGEX "^-l")
list(REMOVE_DUPLICATES KEST_ICU_STATIC_LIBS)
string(REPLACE ";" " " KEST_ICU_STATIC_LIBS "${KEST_ICU_STATIC_LIBS}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kest.pc.in ${CMAKE_BINARY_DIR}/kest.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kest.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The programs. kestsim ships updater-sim and runs kest-verify-package from
# beside itself, and the sandbox runner binds kest-dd from beside itself.
# The appliance's updater is no command of the host it is installed on (it
# goes into update packages): it lies under libexec, off the PATH.
install(TARGETS updater-sim kestsim kest-eventlog kest-verify-package RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kest COMPONENT tools)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/kest-sandbox ${CMAKE_SOURCE_DIR}/tools/kest-dd
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# Installing (cmake --install, make install, cpack) takes what is built and
# builds nothing more: the test suite is most of the tree and none of it is
# installed (the Makefile builds the installed targets first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# make deb: libkest1, libkest-dev and kest-tools.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kest)
set(CPACK_PACKAGE_VENDOR "kest")
set(CPACK_PACKAGE_CONTACT "kest developers <kest@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "The appliance's system library and its updater")
# The packages install below /usr; kest.pc and the CMake files find their
# tree from where they lie, so the build need not be configured for /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The packages ship stripped files (the library is about a tenth of its
# size); their debugging information goes into -dbgsym packages beside them.
# CPack's own strip (CPACK_STRIP_FILES) would leave nothing to split off.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The runtime libraries the programs and the shared library need, found by
# dpkg-shlibdeps from what they link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ICU is opened on first use (dlopen), which dpkg-shlibdeps cannot see.
string(REGEX MATCH "^[0-9]+" KEST_ICU_MAJOR "${ICU_icu-uc_VERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libicu${KEST_ICU_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkest${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkest-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kest-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libkest${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libicu-dev, nettle-dev, libdb5.3-dev, libcrypt-dev, pkg-config")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "bubblewrap, libicu${KEST_ICU_MAJOR}")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "kest system library: the shared library")
set(CPACK_COMPONENT_DEV_DESCRIPTION "kest system library: headers, static libraries, pkg-config and CMake files")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "kest updater, kestsim, kest-eventlog and the appliance sandbox")
include(CPack)
