# One line adds a GoogleTest file to the test suite.
function(mirovandel_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE mirovandel_test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# The warnings of this project's own build. Every target defined here links
# them privately (mirovandel_apply_warnings at the end of the top-level file),
# so nothing of them reaches a user's build of the installed package.
# -Wshadow and -Wconversion hold for all code, the core's arithmetic included
# (it converts explicitly, as its fixed integer widths demand).
add_library(mirovandel_warnings INTERFACE)
target_compile_options(mirovandel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  $<$<BOOL:${MIROVANDEL_WERROR}>:-Werror>)
# GCC 12 at -O3 reports overlapping copies inside an inlined std::string
# insert that cannot overlap (GCC bug 105329, fixed in 13). Known spots are
# written around (a char in place of a one-letter string); this keeps a new
# one from failing only the Release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(mirovandel_warnings INTERFACE -Wno-error=restrict)
endif()

function(mirovandel_apply_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:mirovandel_warnings>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    mirovandel_apply_warnings(${subdir})
  endforeach()
endfunction()

# Where the installed files go (GNUInstallDirs; lib/<multiarch> under /usr).
include(GNUInstallDirs)
# The control keeps its file name, so it gets a folder of its own.
set(MIROVANDEL_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/mirovandel)
set(MIROVANDEL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/mirovandel)
set(MIROVANDEL_INSTALL_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/mirovandel)
set(MIROVANDEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/mirovandel)
set(MIROVANDEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Mirovandel)
set(MIROVANDEL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/mirovandel)
# Each folder relative to the installed programs' folder, for the programs
# to find their files (relative, so an installed tree can move as a whole).
set(MIROVANDEL_FROM_BIN_DEFINITIONS "")
foreach(dir PLUGIN DATA LIBEXEC)
  file(RELATIVE_PATH from_bin ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${MIROVANDEL_INSTALL_${dir}DIR})
  list(APPEND MIROVANDEL_FROM_BIN_DEFINITIONS MIROVANDEL_${dir}_FROM_BIN="${from_bin}")
endforeach()

# mirovandel_program(<target> [HELPER]): a program of the package. It is
# built beside the control library, installed in bin/ (a HELPER, started by
# hosts and not by a person, in libexec/mirovandel/) and checked by the
# command-line conventions test; a program in bin/ gets a manual page.
function(mirovandel_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "HELPER" "" "")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY MIROVANDEL_PROGRAMS ${target})
  if(arg_HELPER)
    install(TARGETS ${target} RUNTIME DESTINATION ${MIROVANDEL_INSTALL_LIBEXECDIR} COMPONENT runtime)
  else()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    # A person's command gets a manual page (MirovandelInstall.cmake).
    set_property(GLOBAL APPEND PROPERTY MIROVANDEL_COMMANDS ${target})
  endif()
endfunction()
