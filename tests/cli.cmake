# Tests of the quarn tool, the installed package and the Python example.
# They run programs that are not sanitised themselves (python3, a freshly
# built consumer), so a sanitised library needs its runtime brought along.
set(QUARN_CONSUMER_FLAGS "")
set(QUARN_PRELOAD_ENV "")
if(QUARN_SANITIZE)
    set(QUARN_CONSUMER_FLAGS "-fsanitize=address,undefined")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE QUARN_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    # python3 keeps memory to the end by design; only the library is judged.
    set(QUARN_PRELOAD_ENV "LD_PRELOAD=${QUARN_ASAN_RUNTIME};ASAN_OPTIONS=detect_leaks=0")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(TARGET quarn_tool)
    add_test(NAME cli_tool
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.py
                     $<TARGET_FILE:quarn_tool> ${PROJECT_SOURCE_DIR})
    add_test(NAME cli_mirror
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/mirror_test.py
                     $<TARGET_FILE:quarn_tool> ${PROJECT_SOURCE_DIR})
    add_test(NAME cli_mirror_safety
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/mirror_safety_test.py
                     $<TARGET_FILE:quarn_tool> ${PROJECT_SOURCE_DIR})
    add_test(NAME cli_resume
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/resume_test.py
                     $<TARGET_FILE:quarn_tool> ${PROJECT_SOURCE_DIR})
    add_test(NAME packaging_install
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/run.sh
                     ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} "${QUARN_CONSUMER_FLAGS}")
endif()

add_test(NAME python_ctypes_example
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/python_example_test.py
                 ${PROJECT_SOURCE_DIR}/examples/python/quarn_inspect.py
                 $<TARGET_FILE:quarn> ${PROJECT_SOURCE_DIR})
if(QUARN_PRELOAD_ENV)
    set_tests_properties(python_ctypes_example PROPERTIES ENVIRONMENT "${QUARN_PRELOAD_ENV}")
endif()
