# Install-time part of the install: writes <sysconfdir>/lorv/registry.ini for the prefix in
# effect now, with the same rule the program uses to find it (/etc for the prefixes /usr and /).
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
if(IS_ABSOLUTE "${LORV_INSTALL_LIBDIR}")
  set(library_folder "${LORV_INSTALL_LIBDIR}/lorv")
elseif(prefix STREQUAL "/")
  set(library_folder "/${LORV_INSTALL_LIBDIR}/lorv")
else()
  set(library_folder "${prefix}/${LORV_INSTALL_LIBDIR}/lorv")
endif()
if(IS_ABSOLUTE "${LORV_INSTALL_SYSCONFDIR}")
  set(config_folder "${LORV_INSTALL_SYSCONFDIR}/lorv")
elseif(prefix STREQUAL "/" OR prefix STREQUAL "/usr")
  set(config_folder "/${LORV_INSTALL_SYSCONFDIR}/lorv")
else()
  set(config_folder "${prefix}/${LORV_INSTALL_SYSCONFDIR}/lorv")
endif()
# Written in place rather than copied from the build tree, so an install as root leaves no file
# there that a later install as a user could not replace.
set(registry_file "$ENV{DESTDIR}${config_folder}/registry.ini")
message(STATUS "Installing: ${registry_file}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${config_folder}")
file(WRITE "${registry_file}"
  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support]\nInstallDir=${library_folder}\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${config_folder}/registry.ini")
