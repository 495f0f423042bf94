# Install rules shared by the programs. Each program's folder installs its own executable and
# manual page with these; CPack itself is set up once, at the end of the top-level CMakeLists.
include(GNUInstallDirs)

# vexilo_install_manual(<source.1>): installs the page gzip'd (without a time stamp, so the
# package is reproducible) into man1.
function(vexilo_install_manual source)
    get_filename_component(page ${source} NAME)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${compressed}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} VERBATIM)
    add_custom_target(manual_${page} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# vexilo_install_gzipped(<source> <destination> <name>): a document installed gzip'd.
function(vexilo_install_gzipped source destination name)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${compressed}
        COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${compressed}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} VERBATIM)
    add_custom_target(gzipped_${name} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${destination})
endfunction()
