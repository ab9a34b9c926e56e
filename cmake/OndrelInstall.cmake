# Install rules and the Debian package. A prefix holds the program and its tools
# in bin/, its private libraries in lib/ondrel/ and its read-only resources in
# share/ondrel/; the program recognises that layout and keeps the user's data in
# the XDG folders, since it cannot write beside itself.
include(GNUInstallDirs)

set(ONDREL_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}/ondrel")
set(ONDREL_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/ondrel")
set(ONDREL_DESKTOP_ID "app.ondrel.Ondrel")

# Executables find the private libraries relative to themselves, so any prefix works.
file(RELATIVE_PATH ONDREL_BIN_TO_LIBS "/${CMAKE_INSTALL_BINDIR}" "/${ONDREL_INSTALL_LIBDIR}")
get_property(ONDREL_TOOLS GLOBAL PROPERTY ONDREL_TOOL_TARGETS)
set(ONDREL_PROGRAMS ondrel ${ONDREL_TOOLS})
set(ONDREL_LIBRARIES ondrel_core ondrel_ui ondrel_app ondrel_pocketsphinx)
if(TARGET ondrel_tensor)
  list(APPEND ONDREL_LIBRARIES ondrel_tensor)
endif()
set_target_properties(${ONDREL_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${ONDREL_BIN_TO_LIBS}")
set_target_properties(${ONDREL_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

# What the package holds, built alone by scripts/package.sh (the tests need not be built for it).
add_custom_target(ondrel_package_contents DEPENDS ${ONDREL_PROGRAMS} ${ONDREL_LIBRARIES})
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS ${ONDREL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${ONDREL_LIBRARIES} LIBRARY DESTINATION ${ONDREL_INSTALL_LIBDIR})

# Resources are looked up under share/ondrel as they are under the source tree.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/icon DESTINATION ${ONDREL_INSTALL_DATADIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/resources)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources DESTINATION ${ONDREL_INSTALL_DATADIR})
endif()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/${ONDREL_DESKTOP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/icons/${size}x${size}/${ONDREL_DESKTOP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# --- Debian package (bash scripts/package.sh) ------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ondrel")
set(CPACK_PACKAGE_CONTACT "Ondrel developers <developers@ondrel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local text-to-speech companion with a virtual microphone")
set(CPACK_PACKAGE_DESCRIPTION
    "Type a sentence, pick a voice and an emotion, press Enter: Ondrel speaks it on your speakers and into a virtual microphone that chat, game and meeting programs record from.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the programs link are found by dpkg-shlibdeps; these are what they
# load or read at run time without linking them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/lib")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "espeak-ng-data, libasound2-plugins, gstreamer1.0-plugins-good, pocketsphinx-en-us, libopenblas0-pthread | libopenblas0, fonts-noto-color-emoji, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, ffmpeg")
# Wayland desktops ship these already: the portal carries the global shortcut there.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal, qt6-wayland")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
