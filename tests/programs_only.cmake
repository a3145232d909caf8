# cmake -DSOURCE=<tree> -DTREE=<scratch build> -DCXX=<compiler> -P programs_only.cmake
# With GoogleTest made unfindable: configures SOURCE without -DTLB_TESTS=OFF
# (it must fail, naming the option), then with it, builds it, and fails
# unless exactly the three programs came out.
file(REMOVE_RECURSE "${TREE}")
# Without the option, a missing GoogleTest names the option that helps.
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${TREE}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE
                        -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT failed OR NOT said MATCHES "-DTLB_TESTS=OFF")
  message(FATAL_ERROR "a configure without GoogleTest did not point to -DTLB_TESTS=OFF: ${said}")
endif()
file(REMOVE_RECURSE "${TREE}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${TREE}" -DTLB_TESTS=OFF
                        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DTLB_WERROR=ON -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "configuring the programs alone failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${TREE}" -j 4 RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "building the programs alone failed")
endif()
file(GLOB built RELATIVE "${TREE}/bin" "${TREE}/bin/*")
list(SORT built)
if(NOT built STREQUAL "tavbank;tlbedit;tlbremap")
  message(FATAL_ERROR "the programs alone built: ${built}")
endif()
if(EXISTS "${TREE}/tests")
  message(FATAL_ERROR "the programs alone built tests")
endif()
file(REMOVE_RECURSE "${TREE}")
