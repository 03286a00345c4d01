# What `cmake --install` lays out, by component: runtime and development are
# the Debian packages mirovandel and mirovandel-dev (debian/rules). Programs install themselves
# (mirovandel_program), adapters are collected (mirovandel_adapter); a new
# backend's pkg-config module goes into mirovandel_pkg_modules below.
include(CMakePackageConfigHelpers)

# The control keeps its file name (no lib prefix, no version suffix).
install(TARGETS Mirovandel LIBRARY DESTINATION ${MIROVANDEL_INSTALL_PLUGINDIR} COMPONENT runtime)

# What a host of its own links: Variant (host), the loader, and optionally the
# host kit with the real adapters and the headless operator controls.
get_property(mirovandel_adapters GLOBAL PROPERTY MIROVANDEL_ADAPTERS)
set(mirovandel_sdk_targets mirovandel_host mirovandel_loader mirovandel_hostkit mirovandel_history
  mirovandel_history_postgresql mirovandel_backend_modbus
  ${mirovandel_adapters})
foreach(target ${mirovandel_sdk_targets})
  string(REGEX REPLACE "^mirovandel_" "" export_name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  # The headers are C++20: a host that links them compiles as C++20 too,
  # whatever standard its own project sets (or none).
  target_compile_features(${target} PUBLIC cxx_std_20)
endforeach()
# Two export sets: a host that links only the loader finds it without the
# adapters' dependencies (MirovandelConfig.cmake.in includes the second on demand).
set(mirovandel_loader_targets mirovandel_host mirovandel_loader)
list(REMOVE_ITEM mirovandel_sdk_targets ${mirovandel_loader_targets})
install(TARGETS ${mirovandel_loader_targets} EXPORT MirovandelLoaderTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR})
install(TARGETS ${mirovandel_sdk_targets} EXPORT MirovandelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR} ${MIROVANDEL_INSTALL_INCLUDEDIR}/adapters
  ${MIROVANDEL_INSTALL_INCLUDEDIR}/hostkit)
foreach(set MirovandelLoaderTargets MirovandelTargets)
  install(EXPORT ${set} NAMESPACE Mirovandel:: DESTINATION ${MIROVANDEL_INSTALL_CMAKEDIR}
    COMPONENT development)
endforeach()

file(GLOB host_headers ${PROJECT_SOURCE_DIR}/src/host/*.hpp)
file(GLOB hostkit_headers ${PROJECT_SOURCE_DIR}/hostkit/*.hpp)
file(GLOB adapter_headers ${PROJECT_SOURCE_DIR}/adapters/*.hpp)
# In the folders the sources name them by: "host/...", "adapters/...", "hostkit/...".
install(FILES ${host_headers} DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR}/host COMPONENT development)
install(FILES ${adapter_headers} DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR}/adapters
  COMPONENT development)
install(FILES ${hostkit_headers} DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR}/hostkit
  COMPONENT development)

# pkg-config modules of the adapters' libraries, as <prefix> <module> pairs:
# the exported targets name them PkgConfig::<prefix>.
set(mirovandel_pkg_modules SQLITE3 sqlite3 LIBMDB libmdb INIH inih LIBMODBUS libmodbus LIBPQ libpq
  SODIUM libsodium MOSQUITTO libmosquitto)
set(MIROVANDEL_PKG_DEPENDENCIES "")
while(mirovandel_pkg_modules)
  list(POP_FRONT mirovandel_pkg_modules prefix module)
  string(APPEND MIROVANDEL_PKG_DEPENDENCIES
    "pkg_check_modules(${prefix} REQUIRED QUIET IMPORTED_TARGET ${module})\n")
endwhile()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MirovandelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/MirovandelConfig.cmake
  INSTALL_DESTINATION ${MIROVANDEL_INSTALL_CMAKEDIR}
  PATH_VARS MIROVANDEL_INSTALL_PLUGINDIR MIROVANDEL_INSTALL_DATADIR MIROVANDEL_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/MirovandelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/MirovandelConfig.cmake
  ${PROJECT_BINARY_DIR}/MirovandelConfigVersion.cmake
  DESTINATION ${MIROVANDEL_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix relative to the .pc file, so the tree can move.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${pc_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/mirovandel.pc.in ${PROJECT_BINARY_DIR}/mirovandel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mirovandel.pc DESTINATION ${pc_dir} COMPONENT development)

# Documentation: the README and the guides with the programs, in their own
# layout (README.md links docs/*.md, the guides link each other, ../README.md
# and their pictures), so that every relative link resolves where installed.
# The embedding example goes with the development files.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION ${MIROVANDEL_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${MIROVANDEL_INSTALL_DOCDIR}/docs
  COMPONENT runtime FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg"
  PATTERN "*.jpg" PATTERN "*.gif")
install(FILES ${PROJECT_SOURCE_DIR}/examples/line/README.md
  DESTINATION ${MIROVANDEL_INSTALL_DOCDIR}/examples/line COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/embed
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mirovandel-dev/examples COMPONENT development)

# debian/changelog names the version the packages carry: keep the two as one.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^mirovandel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
set(manual_pages "")

# Manual pages of the commands in bin/ (mirovandel_program), made from
# their --help and --version by help2man (without it, a build of one's own
# has none), with the installed files as defaults (cmake/manual_page.cmake).
# Each command's summary and its hand-written sections are man/<command>.h2m.
find_program(HELP2MAN_PROGRAM help2man)
get_property(mirovandel_commands GLOBAL PROPERTY MIROVANDEL_COMMANDS)
if(HELP2MAN_PROGRAM)
  foreach(command ${mirovandel_commands})
    set(include ${PROJECT_SOURCE_DIR}/man/${command}.h2m)
    # Without its sections the page is made from --help alone, and the
    # package stage of test.sh names it; the build goes on.
    set(summary "")
    if(EXISTS ${include})
      file(STRINGS ${include} summary REGEX "^\\.\\\\\" summary: " LIMIT_COUNT 1)
      string(REGEX REPLACE "^\\.\\\\\" summary: *" "" summary "${summary}")
    else()
      message(WARNING "${command}: no man/${command}.h2m, so its manual page has only its --help")
      set(include "")
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${command}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN_PROGRAM} -DPROGRAM=$<TARGET_FILE:${command}>
        -DSUMMARY=${summary} -DPAGE=${page} -DINCLUDE=${include}
        -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DPLUGIN_DIR=${CMAKE_INSTALL_PREFIX}/${MIROVANDEL_INSTALL_PLUGINDIR}
        -P ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
      COMMAND ${GZIP_PROGRAM} -9nf ${page}
      DEPENDS ${command} ${include} ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
      COMMENT "Manual page of ${command}")
    list(APPEND manual_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endforeach()
else()
  message(STATUS "help2man not found: no manual pages")
endif()
add_custom_target(mirovandel_manual_pages ALL DEPENDS ${manual_pages})
