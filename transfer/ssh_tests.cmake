# Tests of the SSH command line and runner, with a stand-in client.
add_executable(lk_fake_ssh ssh_fake_client.cpp)
target_link_libraries(lk_fake_ssh PRIVATE lk_primitives)
if(WIN32)
  target_link_options(lk_fake_ssh PRIVATE -municode)
  set(ssh_runner_test ssh_runner_win32_test.cpp)
else()
  set(ssh_runner_test ssh_runner_posix_test.cpp)
endif()
add_executable(lk_ssh_tests ssh_command_test.cpp ${ssh_runner_test})
target_link_libraries(lk_ssh_tests PRIVATE lk_transfer lk_transfer_test_support ${LK_GTEST})
add_dependencies(lk_ssh_tests lk_fake_ssh)
add_test(NAME ssh_runner COMMAND lk_ssh_tests)
if(WIN32)
  # The runner test installs the stand-in into system32, so it gets a prefix of its own.
  set_tests_properties(ssh_runner PROPERTIES
    ENVIRONMENT "LK_WINEPREFIX=${CMAKE_BINARY_DIR}/ssh-wineprefix" TIMEOUT 300)
endif()
