# The library as other programs build against it. These run on the host, not
# in the appliance sandbox: they are the compiler's, the linker's and the
# packager's view of the build (the example program itself runs sandboxed).
set(KEST_PACKAGE_TESTS ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME package_headers_alone
         COMMAND ${KEST_PACKAGE_TESTS}/headers_alone.sh ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER}
                 ${CMAKE_SOURCE_DIR}/include)
set(KEST_PACKAGE_TEST_NAMES package_headers_alone)
# The shared library, the installed tree and the packages are made by builds a
# user would install (cmake/package.cmake), not by a sanitizer build; they are
# checked on the machine that builds them.
if(TARGET kest_shared AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME package_exported_symbols
           COMMAND ${KEST_PACKAGE_TESTS}/exported_symbols.sh ${CMAKE_C_COMPILER} ${CMAKE_SOURCE_DIR}/include
                   $<TARGET_FILE:kest_shared> ${CMAKE_SOURCE_DIR}/scripts/kest-public-symbols)
  add_test(NAME package_install_example
           COMMAND ${KEST_PACKAGE_TESTS}/install_example.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  add_test(NAME package_install_uninstall
           COMMAND ${KEST_PACKAGE_TESTS}/install_uninstall.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  add_test(NAME package_deb COMMAND ${KEST_PACKAGE_TESTS}/deb_packages.sh ${CMAKE_BINARY_DIR})
  # They install the build tree, which keeps one install manifest.
  set_tests_properties(package_install_example package_install_uninstall package_deb
                       PROPERTIES RESOURCE_LOCK kest_install)
  list(APPEND KEST_PACKAGE_TEST_NAMES package_exported_symbols package_install_example package_install_uninstall
       package_deb)
endif()
set_tests_properties(${KEST_PACKAGE_TEST_NAMES} PROPERTIES LABELS package TIMEOUT 300)
