# vexilo_add_test(<library> <name> [extra libraries...])
# Builds tst_<name> from tst_<name>.cpp in the calling folder, links the folder's library and
# the test-support library and Qt Test, and runs it on the offscreen platform so no display is needed.
function(vexilo_add_test library name)
    qt_add_executable(tst_${name} tst_${name}.cpp)
    target_link_libraries(tst_${name} PRIVATE ${library} ${ARGN} vexilo_testsupport Qt6::Test)
    if(CMAKE_CROSSCOMPILING AND WIN32)
        # Run under Wine, which finds Qt through VEXILO_QT_MINGW, with real windows on the X
        # server that scripts/test-windows.sh starts.
        add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh --qtest
            $<TARGET_FILE:tst_${name}>)
        # That X server has no window manager: a window of a test beside it opens over this one's
        # and, closing, makes it repaint whole. One at a time, then.
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "VEXILO_QT_MINGW=${VEXILO_QT_MINGW}" TIMEOUT 120 RESOURCE_LOCK wine-display)
        return()
    endif()
    add_test(NAME ${name} COMMAND tst_${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp"
        TIMEOUT 120)
endfunction()

# vexilo_add_bench(<name> <libraries...>): bench_<name> from bench_<name>.cpp, linked with the
# test-support library and the benchmarks' own rounds.
function(vexilo_add_bench name)
    add_executable(bench_${name} bench_${name}.cpp)
    target_link_libraries(bench_${name} PRIVATE ${ARGN} vexilo_testsupport vexilo_benchsupport
        benchmark::benchmark)
endfunction()
