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

# zorvane_library(<target> SOURCES ... [LINKS ...])
# The static library of a module or of a part of one.
function(zorvane_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    # the module list of the top folder is the layering: what a module links
    # comes before it, and a link against a later module is a build error;
    # so are a module's parts, in the order its folder makes them
    foreach(link IN LISTS ARG_LINKS)
        if(link MATCHES "^zorvane_" AND NOT TARGET ${link})
            message(FATAL_ERROR "${target} links ${link}, which ZORVANE_MODULES or its module lists later (or not at all)")
        endif()
    endforeach()
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
endfunction()

# zorvane_module(<name> SOURCES ... [LINKS ...])
# One static library per module, named zorvane_<name>. Its headers are
# included from the lib/ root ("amqp/channel/channel.h"), but only by the module
# itself and by what links it: an include of a module that is not linked
# does not build, so the layering holds by construction.
function(zorvane_module name)
    zorvane_library(zorvane_${name} ${ARGN})
    zorvane_headers(zorvane_${name} ${PROJECT_SOURCE_DIR}/lib/${name} ${name})
endfunction()

# zorvane_module_part(<module> <part> SOURCES ... [LINKS ...])
# A folder of a module built as a library of its own, zorvane_<module>_<part>,
# below the module's library, which links it. Its headers are included as
# "<module>/<part>/..." by the part itself and by what links it, and it
# sees no other folder of the module but the parts it links: a lower folder
# that includes a higher one does not build. Sources are named from the
# module's folder.
function(zorvane_module_part module part)
    set(target zorvane_${module}_${part})
    zorvane_library(${target} ${ARGN})
    set(directory ${PROJECT_BINARY_DIR}/include/${module}_${part})
    file(MAKE_DIRECTORY ${directory}/${module})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/lib/${module}/${part} ${directory}/${module}/${part} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${directory})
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
