# The variables file parser on arbitrary bytes, held to the parser it
# replaced (bench/variables_file_before.hpp); clang only.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()

foreach(lib mirovandel_adapter_variables_file mirovandel_adapter_text mirovandel_adapter_posix)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endforeach()

add_executable(fuzz_variables_file ${CMAKE_CURRENT_SOURCE_DIR}/variables_file_fuzz.cpp)
target_include_directories(fuzz_variables_file PRIVATE ${PROJECT_SOURCE_DIR}/bench)
target_link_libraries(fuzz_variables_file PRIVATE mirovandel_adapter_variables_file)
target_compile_options(fuzz_variables_file PRIVATE -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(fuzz_variables_file PRIVATE -fsanitize=fuzzer,address,undefined)
set_target_properties(fuzz_variables_file PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
