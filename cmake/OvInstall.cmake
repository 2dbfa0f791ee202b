# cmake --install: headers, the platform library, the module, the host with
# its extension, a CMake package (find_package(Ovelandi)) and a pkg-config
# file. The installed programs find their libraries through their RUNPATH.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovelandi/platform FILES_MATCHING PATTERN "*.h")
# The module exports only NSGetModule and the logging API, so the helpers
# it keeps for its own subsystems are of no use outside.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovelandi FILES_MATCHING PATTERN "*.h"
        PATTERN "ovModuleServices.h" EXCLUDE)

set(_ov_targets ovplatform)
set_target_properties(ovplatform PROPERTIES INSTALL_RPATH "$ORIGIN")
if(TARGET ovelandi)
  list(APPEND _ov_targets ovelandi ovelandi_interfaces)
  set_target_properties(ovelandi PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
install(TARGETS ${_ov_targets} EXPORT OvelandiTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ovhost)
  install(TARGETS ovhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The extension with certificate authorities of this build: made once per
# build tree, their keys thrown away (an operator installs its own). The
# source tree's certificates folder is ./ov run's and stays out.
set(_ov_certificates_dir ${CMAKE_BINARY_DIR}/extension-certificates)
set(_ov_certificates "")
foreach(_name Root Users Groups Registrators Hubs)
  list(APPEND _ov_certificates ${_ov_certificates_dir}/Ovelandi${_name}CA.crt)
endforeach()
add_custom_command(OUTPUT ${_ov_certificates}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/make-certificates ${_ov_certificates_dir} >/dev/null
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-certificates
  COMMENT "Making the extension's certificate authorities")
add_custom_target(ov_certificates ALL DEPENDS ${_ov_certificates})
install(DIRECTORY ${OV_EXTENSION_DIR}/ DESTINATION ${OV_INSTALL_EXTENSIONDIR}
        PATTERN "certificates" EXCLUDE PATTERN ".gitignore" EXCLUDE)
install(FILES ${_ov_certificates} DESTINATION ${OV_INSTALL_EXTENSIONDIR}/certificates)

install(EXPORT OvelandiTargets NAMESPACE Ovelandi::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ovelandi)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/OvelandiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OvelandiConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ovelandi
  PATH_VARS OV_INSTALL_EXTENSIONDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OvelandiConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OvelandiConfig.cmake ${CMAKE_BINARY_DIR}/OvelandiConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ovelandi)

# ovelandi.pc finds the prefix from its own place, wherever it is installed.
file(RELATIVE_PATH _ov_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _ov_pc_to_prefix "${_ov_pc_to_prefix}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/ovelandi.pc.in ${CMAKE_BINARY_DIR}/ovelandi.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ovelandi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
