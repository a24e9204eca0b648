# Installs the library, its header, the quarn tool and its manual page, a
# pkg-config file and a CMake package whose imported target is quarn::quarn.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUARN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarn)

install(TARGETS quarn EXPORT quarnTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET quarn_tool)
    install(TARGETS quarn_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/doc/quarn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT quarnTargets
    NAMESPACE quarn::
    FILE quarnTargets.cmake
    DESTINATION ${QUARN_CMAKE_INSTALL_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quarnConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/quarnConfig.cmake
    INSTALL_DESTINATION ${QUARN_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quarnConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/quarnConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/quarnConfigVersion.cmake
    DESTINATION ${QUARN_CMAKE_INSTALL_DIR})

# The prefix is written relative to the .pc file, so a tree installed with
# `cmake --install --prefix` elsewhere than the configured prefix still works.
function(quarn_pc_path out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(QUARN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH QUARN_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" QUARN_PC_UP "${QUARN_PC_UP}")
    set(QUARN_PC_PREFIX "\${pcfiledir}/${QUARN_PC_UP}")
endif()
quarn_pc_path(QUARN_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
quarn_pc_path(QUARN_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarn.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quarn.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quarn.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
