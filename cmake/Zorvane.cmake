# Helpers shared by every module, test and benchmark folder.

# zorvane_headers(<target> <folder> <name>)
# Puts the headers of <folder> on the include path of <target> and of
# whatever links it, under <name>/ ("amqp/channel/channel.h"), and nothing beside
# them: the include directory is a folder of the build tree that holds one
# link, <name> -> <folder>.
function(zorvane_headers target folder name)
    set(directory ${PROJECT_BINARY_DIR}/include/${name})
    file(MAKE_DIRECTORY ${directory})
    file(CREATE_LINK ${folder} ${directory}/${name} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${directory})
endfunction()

# zorvane_module(<name> SOURCES ... [LINKS ...])
# One static library per module, named zorvane_<name>. Its headers are
# included from the lib/ root ("amqp/channel/channel.h"), but only by the module
# itself and by what links it: an include of a module that is not linked
# does not build, so the layering holds by construction.
function(zorvane_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    # the module list of the top folder is the layering: what a module links
    # comes before it, and a link against a later module is a build error
    foreach(link IN LISTS ARG_LINKS)
        if(link MATCHES "^zorvane_" AND NOT TARGET ${link})
            message(FATAL_ERROR "zorvane_${name} links ${link}, which ZORVANE_MODULES lists later (or not at all)")
        endif()
    endforeach()
    add_library(zorvane_${name} STATIC ${ARG_SOURCES})
    zorvane_headers(zorvane_${name} ${PROJECT_SOURCE_DIR}/lib/${name} ${name})
    target_link_libraries(zorvane_${name} PUBLIC ${ARG_LINKS})
endfunction()

# zorvane_test(<name> SOURCES ... LINKS ... [LABELS ...] [SERIAL])
# A GoogleTest program whose tests ctest discovers one by one. Tests that
# need the broker, the network or time carry the label "integration". The
# shared helpers of tests/support ("support/fixtures/thrown.h") are always linked;
# the modules come from LINKS only.
function(zorvane_test name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LINKS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} zorvane_test_support GTest::gtest GTest::gtest_main)
    if(ZORVANE_PCH)
        target_precompile_headers(${name} REUSE_FROM zorvane_test_header)
    endif()
    # ctest starts the program once per test: without position-independent
    # code it is spared relocating its sanitizer-sized data at every start
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    # an empty label list would vanish in the expansion below and make the
    # next word a label: LABELS only when there are labels
    set(properties)
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
