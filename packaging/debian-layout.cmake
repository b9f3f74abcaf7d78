# Run by CPack between staging the install tree and building the .deb: turns
# the GNU layout into the one Debian policy asks of a package.
#  - /usr/share/doc/trelvo/copyright names the licence (the full text is the
#    system's /usr/share/common-licenses/GPL-3), so the package carries no
#    LICENSE of its own;
#  - the programs are stripped of debugging symbols and of the .comment and
#    .note sections, as dh_strip does;
#  - the changelog and the manual pages are compressed with gzip -9n (no name,
#    no time stamp: the same bytes on every build).
# `cmake --install` keeps LICENSE and plain pages, which any system reads.
find_program(GZIP gzip REQUIRED)

# The staged tree holds the package's files under their final prefix.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_TRELVO_DOC_DIR}")
if(NOT IS_DIRECTORY "${doc}")
  message(FATAL_ERROR "No ${CPACK_TRELVO_DOC_DIR} in the staged tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()

file(GLOB programs "${root}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_TRELVO_STRIP}" --remove-section=.comment
                          --remove-section=.note --strip-unneeded "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${program}: ${status}")
  endif()
endforeach()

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
