# libFuzzer targets for both INI readers; clang only.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(STATUS "INI fuzz targets need clang; skipped")
  return()
endif()

# The code under test gets coverage and sanitizers too.
foreach(lib mirovandel_host mirovandel_core)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endforeach()

foreach(target ini_reader load_ini_integer)
  add_executable(fuzz_${target} ${CMAKE_CURRENT_SOURCE_DIR}/${target}_fuzz.cpp)
  target_include_directories(fuzz_${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(fuzz_${target} PRIVATE mirovandel_core)
  target_compile_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(fuzz_${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endforeach()
