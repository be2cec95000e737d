# What `cmake --install` puts on the machine, and the Debian package `cpack -G DEB` makes of it:
# the window, the harness with its serve executable, the desktop entry, the icon in the hicolor
# theme and the AppStream metainfo.
set(DUNMARROW_APP_ID com.fenwoldry.vellomar)
set(DUNMARROW_PRODUCT_NAME Dunmarrow)
set(DUNMARROW_VENDOR Fenwoldry)
set(DUNMARROW_RELEASE_DATE "2026-12-14" CACHE STRING "Date of this release (metainfo)")

configure_file(${CMAKE_SOURCE_DIR}/data/${DUNMARROW_APP_ID}.desktop.in
               ${CMAKE_BINARY_DIR}/data/${DUNMARROW_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/${DUNMARROW_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/${DUNMARROW_APP_ID}.metainfo.xml @ONLY)

set(DUNMARROW_INSTALLED dunmarrow-harness dunmarrow-harness-serve)
if(TARGET dunmarrow)
  list(PREPEND DUNMARROW_INSTALLED dunmarrow)
endif()
install(TARGETS ${DUNMARROW_INSTALLED} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/data/${DUNMARROW_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/data/${DUNMARROW_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(icon_root ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${icon_root}/${size}/apps RENAME ${DUNMARROW_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/dunmarrow.svg DESTINATION ${icon_root}/scalable/apps RENAME ${DUNMARROW_APP_ID}.svg)

# ---- The Debian package ----
set(CPACK_PACKAGE_NAME dunmarrow)
set(CPACK_PACKAGE_VENDOR ${DUNMARROW_VENDOR})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop workshop for the files that steer AI coding assistants")
set(CPACK_PACKAGE_DESCRIPTION "Keeps a versioned library of skills, agents, rules, commands, project context files and MCP settings, and deploys them to projects.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DUNMARROW_VENDOR}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries the program opens only when a command first needs them: dpkg-shlibdeps cannot see
# them, so their packages are named here, found from the libraries this build was made against.
set(dunmarrow_loaded_packages "")
string(REGEX MATCH "^[0-9]+" icu_major "${ICU_UC_VERSION}")
string(REGEX MATCH "^[0-9]+" ssl_major "${OPENSSL_VERSION}")
foreach(soname libsecret-1.so.0 libcurl.so.4 libicuuc.so.${icu_major} libcrypto.so.${ssl_major} libz.so.1)
  execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[^:,]+" owner "${owner}")
  if(owner)
    list(APPEND dunmarrow_loaded_packages ${owner})
  endif()
endforeach()
list(REMOVE_DUPLICATES dunmarrow_loaded_packages)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${dunmarrow_loaded_packages})
# A Secret Service keeps the GitHub token and the Anthropic key.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
