include(GoogleTest)
find_package(GTest REQUIRED)

# teva_test(<name> SOURCES ... LIBS ... [LABELS ...] [PROPERTIES <name> <value> ...])
# One executable per module group; every TEST becomes its own CTest case. PROPERTIES adds
# test properties to every case (e.g. RESOURCE_LOCK webservers).
function(teva_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock teva_flags)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TEVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TEVA_DIST_DIR="${TEVA_DIST_DIR}"
    TEVA_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT 600 ${T_PROPERTIES})
endfunction()
