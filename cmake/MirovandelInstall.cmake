# What `cmake --install` lays out and CPack packs. Programs install themselves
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
install(TARGETS ${mirovandel_sdk_targets} EXPORT MirovandelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR} ${MIROVANDEL_INSTALL_INCLUDEDIR}/adapters
  ${MIROVANDEL_INSTALL_INCLUDEDIR}/hostkit)
install(EXPORT MirovandelTargets NAMESPACE Mirovandel:: DESTINATION ${MIROVANDEL_INSTALL_CMAKEDIR}
  COMPONENT development)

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
set(mirovandel_pkg_modules SQLITE3 sqlite3 LIBMDB libmdb INIH inih LIBMODBUS libmodbus LIBPQ libpq)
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

# Debian's files of each package: the copyright file (machine-readable, the
# licence by reference to common-licenses) and the changelog, compressed
# without a time stamp. A packager of their own sets MIROVANDEL_MAINTAINER.
set(MIROVANDEL_MAINTAINER "Mirovandel maintainers <maintainers@mirovandel.org>" CACHE STRING
  "The maintainer the Debian packages and their changelog name")
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${debian_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian_dir}/changelog @ONLY)
file(STRINGS ${debian_dir}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^mirovandel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in: the newest entry is not version ${PROJECT_VERSION}")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${debian_dir}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nf -k ${debian_dir}/changelog
  DEPENDS ${debian_dir}/changelog)
set(debian_outputs ${debian_dir}/changelog.gz)
foreach(package_component mirovandel:runtime mirovandel-dev:development)
  string(REPLACE ":" ";" pair ${package_component})
  list(GET pair 0 package)
  list(GET pair 1 component)
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# Manual pages of the commands in bin/, made from their --help and
# --version by help2man (without it, a build of one's own has none), with
# the installed files as defaults (cmake/manual_page.cmake).
set(mirovandel_man_summaries
  mirovandel-sim "headless host of the Mirovandel operator-page control"
  mirovandel-panel "the Mirovandel operator page on screen"
  mirovandel-plcsim "simulated machine controllers over Modbus TCP"
  mirovandel-presets "preset definitions of a Mirovandel preset database as CSV and back"
  mirovandel-history "the change history of a Mirovandel visualisation directory"
  mirovandel-import-mdb "copies a Jet preset database into SQLite"
  mirovandel-users "the users and PINs of a Mirovandel line")
find_program(HELP2MAN_PROGRAM help2man)
get_property(mirovandel_commands GLOBAL PROPERTY MIROVANDEL_COMMANDS)
if(HELP2MAN_PROGRAM)
  foreach(command ${mirovandel_commands})
    list(FIND mirovandel_man_summaries ${command} at)
    if(at LESS 0)
      message(FATAL_ERROR "${command}: no summary for its manual page in mirovandel_man_summaries")
    endif()
    math(EXPR at "${at} + 1")
    list(GET mirovandel_man_summaries ${at} summary)
    set(page ${PROJECT_BINARY_DIR}/man/${command}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN_PROGRAM} -DPROGRAM=$<TARGET_FILE:${command}>
        -DSUMMARY=${summary} -DPAGE=${page} -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DPLUGIN_DIR=${CMAKE_INSTALL_PREFIX}/${MIROVANDEL_INSTALL_PLUGINDIR}
        -P ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
      COMMAND ${GZIP_PROGRAM} -9nf ${page}
      DEPENDS ${command} ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
      COMMENT "Manual page of ${command}")
    list(APPEND debian_outputs ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endforeach()
else()
  message(STATUS "help2man not found: no manual pages")
endif()
add_custom_target(mirovandel_debian_files ALL DEPENDS ${debian_outputs})

# Debian packages: mirovandel (programs, control, example line, guides) and
# mirovandel-dev (headers, libraries, CMake and pkg-config files). The
# programs are stripped; their symbols go into mirovandel-dbgsym (a .ddeb
# beside the packages, installed to /usr/lib/debug by build id).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirovandel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MIROVANDEL_MAINTAINER}")
# Each package's description starts with its own synopsis line; a
# CPACK_PACKAGE_DESCRIPTION_SUMMARY would be put in front of both.
# The debug-info split strips the programs and the control (objcopy
# --strip-unneeded) after it has copied their symbols out, which
# CPACK_STRIP_FILES, stripping first, would leave it nothing to copy.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME mirovandel)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "embeddable operator-page control for bit presets
Mirovandel is a control a host loads from Mirovandel.so and places on a
screen page: it shows the bit presets of the current machine, lets the
operator toggle and confirm them, and edits their limits.

This package holds the control, the Qt panel (mirovandel-panel), the
headless host (mirovandel-sim), simulated Modbus controllers
(mirovandel-plcsim), the preset and history tools, an example line and
the guides.")
# The panel opens DejaVu files by name for the faces of metafiles (libwmf);
# Noto Sans stands in for the labels' face where Lucida Sans Unicode is
# missing. Neither shows up as a linked library.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "fonts-noto-core")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME mirovandel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "mirovandel (= ${PROJECT_VERSION}), libsqlite3-dev, mdbtools-dev, libspdlog-dev, libinih-dev, libmodbus-dev, libpq-dev, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for hosts of the Mirovandel control
The headers, the static host libraries (Variant, the library loader, the
host kit with its adapters), the CMake package (find_package(Mirovandel))
and the pkg-config file (mirovandel.pc) for writing a host of one's own
of the Mirovandel operator-page control, with an example host.")
include(CPack)
