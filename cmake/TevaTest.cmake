include(GoogleTest)
find_package(GTest REQUIRED)

# teva_test(<name> SOURCES ... LIBS ... [LABELS ...] [PROPERTIES <name> <value> ...] [POSTGRES_ONLY])
# One executable per module group; every TEST becomes its own CTest case. PROPERTIES adds
# test properties to every case (e.g. RESOURCE_LOCK webservers). POSTGRES_ONLY runs the cases
# only on the tests' PostgreSQL cluster (see teva_postgres_tests).
function(teva_test name)
  cmake_parse_arguments(T "POSTGRES_ONLY" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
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
  if(T_POSTGRES_ONLY)
    teva_postgres_tests(${name})
    return()
  endif()
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  list(GET labels 0 first_label)
  # A scan by the built program takes the machine-wide single-instance lock, and a second scan
  # started meanwhile ends at once: integration tests never run side by side unless they name a
  # resource lock of their own.
  if("integration" IN_LIST labels AND NOT "RESOURCE_LOCK" IN_LIST T_PROPERTIES)
    list(APPEND T_PROPERTIES RESOURCE_LOCK tevascan_single_instance)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${first_label}" TIMEOUT 600 ${T_PROPERTIES})
  # The discovery script splits list values, so a second label would become a property name;
  # the whole label list is set on the discovered tests by a file included after them.
  list(LENGTH labels label_count)
  if(label_count GREATER 1)
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_file}
      "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
endfunction()

# One PostgreSQL cluster for every test that needs one, started before the first and stopped
# after the last (tests/support/postgres-test-server); its URI is in ${TEVA_POSTGRES_TEST_DIR}/uri.
set(TEVA_POSTGRES_TEST_DIR ${CMAKE_BINARY_DIR}/postgres-test)
if(NOT TEST postgres_cluster_start)
  add_test(NAME postgres_cluster_start
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/postgres-test-server start ${TEVA_POSTGRES_TEST_DIR})
  add_test(NAME postgres_cluster_stop
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/postgres-test-server stop ${TEVA_POSTGRES_TEST_DIR})
  set_tests_properties(postgres_cluster_start PROPERTIES FIXTURES_SETUP teva_postgres LABELS integration)
  set_tests_properties(postgres_cluster_stop PROPERTIES FIXTURES_CLEANUP teva_postgres LABELS integration)
endif()

# Runs every test of an already defined test executable a second time on the PostgreSQL
# cluster, named "postgresql.<test>".
function(teva_postgres_tests name)
  gtest_discover_tests(${name} TEST_PREFIX "postgresql." DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS integration TIMEOUT 600 FIXTURES_REQUIRED teva_postgres
      ENVIRONMENT TEVA_TEST_POSTGRES_DIR=${TEVA_POSTGRES_TEST_DIR} RESOURCE_LOCK tevascan_single_instance)
endfunction()
