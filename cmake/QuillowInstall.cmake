# Where `cmake --install` puts things. The program finds its provider library at
# <executable's folder>/../lib/Vornex/vorre64.so, so programs go to bin/ and the library to
# lib/Vornex/ whatever the platform's library folder is; everything else follows the
# desktop's standards under share/. The build tree has the same layout (bin/, lib/Vornex/,
# share/), so the program runs from either alike.
include(GNUInstallDirs)

# The desktop's name for the program: desktop entry, icon and AppStream metadata.
set(QUILLOW_APP_ID example.vornex.Quillow)
# The day this version was released: the AppStream release and the Debian changelog.
set(QUILLOW_RELEASE_DATE 2026-12-13)
set(QUILLOW_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quillow)

# Everything an install copies; the install test builds it first.
add_custom_target(quillow_installable)

# quillow_install_program(<target>)
# Installs the program into bin/ with its manual page, data/man/<target>.1.in (@VARIABLE@s
# filled in, compressed as Debian wants it). One line per program.
function(quillow_install_program target)
  set(page_in ${CMAKE_SOURCE_DIR}/data/man/${target}.1.in)
  if(NOT EXISTS ${page_in})
    message(FATAL_ERROR "${target} has no manual page: write data/man/${target}.1.in")
  endif()
  set(page ${CMAKE_BINARY_DIR}/share/man/man1/${target}.1)
  configure_file(${page_in} ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9 -n -f -k ${page}
    DEPENDS ${page}
    COMMENT "Compressing the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manual ALL DEPENDS ${page}.gz)
  add_dependencies(quillow_installable ${target} ${target}_manual)
  install(TARGETS ${target} RUNTIME DESTINATION bin)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
