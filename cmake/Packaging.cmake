# What an installation holds besides the programs (manual pages, shell completion, AppStream
# metadata, the package's documents) and the Debian package that CPack makes of it:
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release
#   cd build-release && cpack -G DEB
# Included before the components, which install the stand-in root's files under
# TOOLS_INSTALL_SYSROOT_DIR, the manager and its launchers into TOOLS_INSTALL_MANAGER_DIR, and
# hand the programs TOOLS_EMBEDDED_SYSROOT (quillrun) and TOOLS_MANAGER_EMBEDDED_SYSROOT.

include(DebianBuildFlags)

set(TOOLS_PACKAGE_NAME "tarvik-tools")
# TarvikServer Manager's AppStream component id, lower-case reverse-DNS, written once in
# ApplicationId.def: its desktop entry, its metadata and its themed icon are named after it, and
# the program hands it to the desktop (the desktop file name, the tray's icon name).
include("${PROJECT_SOURCE_DIR}/manager/strings/ApplicationId.cmake")
set(TOOLS_APP_ID "${TARVIK_APPLICATION_ID}")
# The manager and the launcher scripts it runs from its own folder: the package's folder of
# programs that nobody types. bin holds the commands users type: quillrun, and a link to the
# manager.
set(TOOLS_INSTALL_MANAGER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/${TOOLS_PACKAGE_NAME}")
# The stand-in root that an installation carries: lib/<package>/sysroot under the prefix (not the
# multiarch library folder: it holds a file tree, not libraries for the linker).
set(TOOLS_INSTALL_SYSROOT_DIR "lib/${TOOLS_PACKAGE_NAME}/sysroot")
# The same folder as the installed programs find it, relative to their own folder: quillrun's
# (bin) and the manager's.
file(RELATIVE_PATH TOOLS_EMBEDDED_SYSROOT "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${TOOLS_INSTALL_SYSROOT_DIR}")
file(RELATIVE_PATH TOOLS_MANAGER_EMBEDDED_SYSROOT "/prefix/${TOOLS_INSTALL_MANAGER_DIR}"
     "/prefix/${TOOLS_INSTALL_SYSROOT_DIR}")
set(TOOLS_PACKAGE_MAINTAINER "TarvikTools developers <tarvik-tools@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(packaging_source_dir "${CMAKE_SOURCE_DIR}/packaging")
set(packaging_binary_dir "${CMAKE_BINARY_DIR}/packaging")
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${TOOLS_PACKAGE_NAME}")

# Manual pages and the changelog are installed compressed, as Debian wants them; gzip -n keeps
# the file name and time stamp out, so the package is the same for the same sources.
set(packaging_gzip_outputs)
function(tools_gzip source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${source}" "${output}"
        DEPENDS "${source}"
        VERBATIM)
    set(packaging_gzip_outputs ${packaging_gzip_outputs} "${output}" PARENT_SCOPE)
endfunction()

foreach(page quillrun.1 TarvikServerManager.1)
    tools_gzip("${CMAKE_SOURCE_DIR}/man/${page}" "${packaging_binary_dir}/${page}.gz")
    install(FILES "${packaging_binary_dir}/${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()

# A native package's changelog: one entry for the project's version.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${packaging_source_dir}/changelog.in" "${packaging_binary_dir}/changelog" @ONLY)
tools_gzip("${packaging_binary_dir}/changelog" "${packaging_binary_dir}/changelog.gz")
install(FILES "${packaging_binary_dir}/changelog.gz" "${packaging_source_dir}/copyright"
        DESTINATION "${doc_dir}")
add_custom_target(packaging_files ALL DEPENDS ${packaging_gzip_outputs})

install(FILES "${CMAKE_SOURCE_DIR}/completion/quillrun"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
# The metadata's one release is this version, dated like the changelog's entry.
string(TIMESTAMP release_date "%Y-%m-%d" UTC)
configure_file("${packaging_source_dir}/metainfo.xml.in"
               "${packaging_binary_dir}/${TOOLS_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${packaging_binary_dir}/${TOOLS_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${TOOLS_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TOOLS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray manager of remote agent servers and iOS simulator tool")
file(READ "${packaging_source_dir}/description.txt" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
