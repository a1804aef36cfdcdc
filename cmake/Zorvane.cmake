# Helpers shared by every module, test and benchmark folder.

# zorvane_module(<name> SOURCES ... [LINKS ...])
# One static library per module, named zorvane_<name>; headers are included
# from the lib/ root ("amqp/channel.h").
function(zorvane_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_library(zorvane_${name} STATIC ${ARG_SOURCES})
    target_include_directories(zorvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/lib)
    target_link_libraries(zorvane_${name} PUBLIC ${ARG_LINKS})
endfunction()

# zorvane_test(<name> SOURCES ... LINKS ... [LABELS ...])
# A GoogleTest program whose tests ctest discovers one by one. Tests that
# need the broker, the network or time carry the label "integration".
function(zorvane_test name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LINKS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(properties LABELS "${ARG_LABELS}")
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
