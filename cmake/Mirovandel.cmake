# One line adds a GoogleTest file to the test suite.
function(mirovandel_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE mirovandel_test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
