# The program that make test-kernel runs inside its virtual machine
# (scripts/kernel-test): linked statically from the library's own archives,
# so the initramfs needs no C library, and only the members it calls come in
# (no ICU, Berkeley DB or nettle). Not for sanitizer or cross builds.
if(NOT KEST_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  add_executable(kernel_flash_test ${CMAKE_CURRENT_LIST_DIR}/kernel_flash_test.cpp)
  target_include_directories(kernel_flash_test PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  add_dependencies(kernel_flash_test kest kest_platform_linux)
  target_link_options(kernel_flash_test PRIVATE -static)
  target_link_libraries(kernel_flash_test PRIVATE
                        -Wl,--start-group $<TARGET_FILE:kest_platform_linux> $<TARGET_FILE:kest> -Wl,--end-group)
endif()
