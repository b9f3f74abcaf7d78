# What `cmake --install` puts where (GNU layout under CMAKE_INSTALL_PREFIX);
# the Debian packages of debian/ are split from the same install.  Included
# at the end of the top-level CMakeLists.txt so that every program target
# exists.  A file added here goes into debian/trelvo.install (the
# player's package) or debian/trelvo-gui.install (what needs Qt): the
# package build fails on an installed file that neither lists.
include(GNUInstallDirs)

# One id for the desktop entry, the icons, the MIME package and the
# metainfo: the desktop's way of tying them together.
set(TRELVO_APP_ID io.github.trelvo.Trelvo)
set(TRELVO_MIME_TYPE application/x-trelvo-sequence)
set(TRELVO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(TRELVO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/trelvo)

# Programs, each with its page docs/man/<program>.1.  A program that is not
# built (the dialog with TRELVO_GUI off) takes its page with it.
foreach(program trelvo trelvo-gui trelvo-plot)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${CMAKE_SOURCE_DIR}/docs/man/${program}.1)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/man/${program}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# Documentation: the README's links to docs/ keep working next to it.  The
# Debian package leaves LICENSE out for its copyright file.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${TRELVO_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/language.md ${CMAKE_SOURCE_DIR}/docs/sessions.md
              ${CMAKE_SOURCE_DIR}/docs/gui.png
              ${CMAKE_SOURCE_DIR}/docs/plot.svg
        DESTINATION ${TRELVO_DOC_DIR}/docs)
# ambience.trv mixes in a sound that scripts/make-ambience makes in a checkout
# (noise hardly compresses, so it is not kept): without it the example could
# only fail, so it stays out of the installed examples.
file(GLOB trelvo_examples ${CMAKE_SOURCE_DIR}/examples/*.trv)
list(REMOVE_ITEM trelvo_examples ${CMAKE_SOURCE_DIR}/examples/ambience.trv)
install(FILES ${trelvo_examples} DESTINATION ${TRELVO_DOC_DIR}/examples)
# The ready-made sessions are data the dialog lists, not documentation.
file(GLOB trelvo_sessions ${CMAKE_SOURCE_DIR}/examples/sessions/*.trv)
install(FILES ${trelvo_sessions} DESTINATION ${CMAKE_INSTALL_DATADIR}/trelvo/sessions)

# The file type, for every user of .trv files; the desktop pieces only with
# the dialog they launch.
install(FILES ${TRELVO_PACKAGING_DIR}/${TRELVO_APP_ID}.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
# bash-completion loads a command's completion from the file of its name;
# the one file serves every program.
foreach(program trelvo trelvo-gui trelvo-plot)
  if(TARGET ${program})
    install(FILES ${TRELVO_PACKAGING_DIR}/trelvo.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${program})
  endif()
endforeach()
if(TARGET trelvo-gui)
  install(FILES ${TRELVO_PACKAGING_DIR}/${TRELVO_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The metainfo names every program the build installs.
  set(binaries)
  foreach(program trelvo trelvo-gui trelvo-plot)
    if(TARGET ${program})
      list(APPEND binaries "    <binary>${program}</binary>")
    endif()
  endforeach()
  string(JOIN "\n" TRELVO_METAINFO_BINARIES ${binaries})
  # The screenshot's size, from the width and height of its PNG header.
  file(READ ${CMAKE_SOURCE_DIR}/docs/gui.png header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING ${header} 0 8 width)
  string(SUBSTRING ${header} 8 8 height)
  math(EXPR TRELVO_SCREENSHOT_WIDTH "0x${width}")
  math(EXPR TRELVO_SCREENSHOT_HEIGHT "0x${height}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/docs/gui.png)
  configure_file(${TRELVO_PACKAGING_DIR}/${TRELVO_APP_ID}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/${TRELVO_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${TRELVO_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # Every size the icon is drawn at, and the drawing itself when present.
  file(GLOB trelvo_icons ${CMAKE_SOURCE_DIR}/src/frontend/icons/trelvo-*.png)
  foreach(icon ${trelvo_icons})
    string(REGEX REPLACE ".*/trelvo-([0-9]+)\\.png$" "\\1" size ${icon})
    install(FILES ${icon}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${TRELVO_APP_ID}.png)
  endforeach()
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/frontend/icons/trelvo.svg)
    install(FILES ${CMAKE_SOURCE_DIR}/src/frontend/icons/trelvo.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${TRELVO_APP_ID}.svg)
  endif()
endif()
