# quillow_add_test(NAME <name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# Builds a GoogleTest executable and registers it with CTest. Each run goes through
# tests/isolated.sh, which gives it a fresh HOME, XDG folders and VORRE_PROFILE inside a
# temporary directory, so no test can touch the mail or settings of the person running it.
function(quillow_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    QUILLOW_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILLOW_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUILLOW_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    QUILLOW_CORPORA_DIR="${CMAKE_SOURCE_DIR}/tests/data/corpora")
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tests/isolated.sh $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()
