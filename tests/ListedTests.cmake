# Fails unless each test program lists every test its filter names.
#   cmake -DCHECKS="program=Suite.Test:Suite.Test|program=..." [-DEMULATOR=qemu-aarch64] -P ListedTests.cmake
cmake_minimum_required(VERSION 3.22)
string(REPLACE "|" ";" checks "${CHECKS}")
set(missing)
foreach(check IN LISTS checks)
    string(FIND "${check}" "=" at REVERSE)
    string(SUBSTRING "${check}" 0 ${at} program)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${check}" ${at} -1 filter)
    execute_process(COMMAND ${EMULATOR} "${program}" --gtest_list_tests "--gtest_filter=${filter}"
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${program} --gtest_list_tests failed: ${result}")
    endif()

    # GoogleTest lists "Suite." lines, each followed by its "  Test" lines.
    set(listed)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #]+\\.)")
            set(suite "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^  ([^ ]+)")
            list(APPEND listed "${suite}${CMAKE_MATCH_1}")
        endif()
    endforeach()

    string(REPLACE ":" ";" names "${filter}")
    foreach(name IN LISTS names)
        if(NOT name IN_LIST listed)
            list(APPEND missing "${name} (in ${program})")
        endif()
    endforeach()
endforeach()

if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "tests named in tests/CMakeLists.txt that no longer exist:\n  ${missing}")
endif()
