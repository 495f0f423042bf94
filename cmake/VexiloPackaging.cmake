# Install rules and build flags shared by the programs. Each program's folder installs its own
# executable and manual page with these; CPack itself is set up once, at the end of the top-level
# CMakeLists.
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
    set_property(GLOBAL APPEND PROPERTY vexilo_packaged manual_${page})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# vexilo_install_gzipped(<source> <destination> <name>): a document installed gzip'd.
function(vexilo_install_gzipped source destination name)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${compressed}
        COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${compressed}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} VERBATIM)
    add_custom_target(gzipped_${name} ALL DEPENDS ${compressed})
    set_property(GLOBAL APPEND PROPERTY vexilo_packaged gzipped_${name})
    install(FILES ${compressed} DESTINATION ${destination})
endfunction()

# Installed binaries find Qt where the system keeps it; a RUNPATH into the install tree would
# let a library dropped beside them be loaded first.
set(CMAKE_INSTALL_RPATH "")

# vexilo_harden(<interface target>): for ELF builds, Debian's hardened build flags (what
# dpkg-buildflags gives with hardening=+all: stack protector, fortified libc calls, format checks,
# read-only relocations bound at start-up) and stack clash protection where the compiler has it.
# Fortify needs optimisation and gets in the way of AddressSanitizer, so Debug and sanitizer
# builds go without it.
include(CheckCXXCompilerFlag)
function(vexilo_harden target)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        return()
    endif()
    target_compile_options(${target} INTERFACE
        -fstack-protector-strong -Wformat -Werror=format-security)
    check_cxx_compiler_flag(-fstack-clash-protection vexilo_has_stack_clash_protection)
    if(vexilo_has_stack_clash_protection)
        target_compile_options(${target} INTERFACE -fstack-clash-protection)
    endif()
    if(NOT VEXILO_SANITIZE)
        target_compile_options(${target} INTERFACE
            $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    endif()
    target_link_options(${target} INTERFACE -Wl,-z,relro -Wl,-z,now)
endfunction()

# vexilo_strip_installed(<program>...): a stripped install (cpack, cmake --install --strip) also
# loses the compiler's comment and the .note section, as Debian's own strip step does.
function(vexilo_strip_installed)
    foreach(program ${ARGN})
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()")
    endforeach()
endfunction()
