# Helpers shared by the CMake files of the tree.

# pfx_cu_as_cxx(<files>): the device sources compile as C++ against platform/cuda in the CPU build.
function(pfx_cu_as_cxx)
    foreach(f ${ARGN})
        set_source_files_properties(${f} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
    endforeach()
endfunction()

# pfx_test(<name> DIRS <source dirs...> [FILES <sources...>] LIBS <libs...> [SHARDS n]): one test
# executable from every *.cpp of the given folders and the files named, registered with CTest as
# one test, or as n tests <name>_1of<n>, ... that each run every n-th of its tests (GoogleTest's sharding), so that `ctest -j` runs the
# long executables' tests side by side. Sharded entries cost more, so ctest starts them first.
function(pfx_test name)
    cmake_parse_arguments(T "" "SHARDS" "DIRS;FILES;LIBS" ${ARGN})
    set(srcs ${T_FILES})
    foreach(d ${T_DIRS})
        file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.cu)
        list(APPEND srcs ${s})
    endforeach()
    if(NOT srcs)
        return()
    endif()
    pfx_cu_as_cxx(${srcs})
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE PFX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               PFX_BUILD_DIR="${PROJECT_BINARY_DIR}")
    # A test that reaches the event log without its own LOCALAPPDATA writes it in the build's
    # test folder, never into the user's state folder (the Windows stand-in's answer then).
    set(state "XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}")
    if(NOT T_SHARDS OR T_SHARDS LESS 2)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${state}")
        return()
    endif()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
        math(EXPR k "${i} + 1")
        add_test(NAME ${name}_${k}of${T_SHARDS} COMMAND ${name})
        set_tests_properties(${name}_${k}of${T_SHARDS} PROPERTIES COST 1000
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i};${state}")
    endforeach()
endfunction()

# pfx_fuzz_targets(<names var>): the fuzz targets listed in tests/fuzz/targets.txt (one "name
# library" line each; # starts a comment). Sets <names var> to the names and PFX_FUZZ_LIB_<name> to
# each one's library, in the caller's scope; a change to the list configures the build again.
function(pfx_fuzz_targets names_var)
    set(list_file ${PROJECT_SOURCE_DIR}/tests/fuzz/targets.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
    file(STRINGS ${list_file} lines REGEX "^[a-z]")
    set(names)
    foreach(line ${lines})
        string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
        list(LENGTH fields n)
        if(NOT n EQUAL 2)
            message(FATAL_ERROR "tests/fuzz/targets.txt: '${line}' is not 'name library'")
        endif()
        list(GET fields 0 name)
        list(GET fields 1 lib)
        list(APPEND names ${name})
        set(PFX_FUZZ_LIB_${name} ${lib} PARENT_SCOPE)
    endforeach()
    set(${names_var} ${names} PARENT_SCOPE)
endfunction()

# pfx_glob_lib(<name> DIRS <dirs...> LIBS <libs...>): a static library of every .cpp and .cu in
# the folders (not recursive); an interface library while a folder has no sources yet.
function(pfx_glob_lib name)
    cmake_parse_arguments(L "" "" "DIRS;LIBS" ${ARGN})
    set(srcs)
    foreach(d ${L_DIRS})
        file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.cu)
        list(APPEND srcs ${s})
    endforeach()
    if(srcs)
        pfx_cu_as_cxx(${srcs})
        add_library(${name} STATIC ${srcs})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${L_LIBS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${L_LIBS})
    endif()
endfunction()
