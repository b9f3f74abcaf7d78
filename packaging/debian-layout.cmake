# Run by CPack between staging the install tree and building the .deb: turns
# the GNU layout into the one Debian policy asks of a package.
#  - /usr/share/doc/trelvo/copyright names the licence (the full text is the
#    system's /usr/share/common-licenses/GPL-3), so the package carries no
#    LICENSE of its own;
#  - the changelog and the manual pages are compressed with gzip -9n (no name,
#    no time stamp: the same bytes on every build).
# `cmake --install` keeps LICENSE and plain pages, which any system reads.
find_program(GZIP gzip REQUIRED)

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/share/doc/trelvo")
  # Staged without the prefix (the layout differs between CPack versions).
  set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
set(doc "${root}/share/doc/trelvo")
if(NOT IS_DIRECTORY "${doc}")
  message(FATAL_ERROR "No ${CPACK_TRELVO_DOC_DIR} in the staged tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()

file(REMOVE "${doc}/LICENSE")
file(COPY_FILE "${CPACK_TRELVO_SOURCE_DIR}/packaging/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_TRELVO_SOURCE_DIR}/packaging/changelog" "${doc}/changelog")

file(GLOB_RECURSE pages "${root}/share/man/*")
foreach(file "${doc}/changelog" ${pages})
  execute_process(COMMAND "${GZIP}" -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endforeach()
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
