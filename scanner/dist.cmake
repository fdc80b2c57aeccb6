# The program directory's PHP pieces: "php", the launcher that runs one file confined with the
# distribution's php-cli, and "php.ini", the hardened settings it passes on.
set(TEVA_PHP_CLI "/usr/bin/php" CACHE FILEPATH "php-cli the sandbox launcher runs")
set(TEVA_BWRAP "/usr/bin/bwrap" CACHE FILEPATH "bubblewrap the sandbox launcher uses")

file(GLOB sandbox_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/analysis/sandbox/*.cpp)
list(REMOVE_ITEM sandbox_sources ${CMAKE_CURRENT_SOURCE_DIR}/analysis/sandbox/main.cpp)
add_library(teva_php_sandbox STATIC ${sandbox_sources})
target_include_directories(teva_php_sandbox PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The hook that prints the code a file builds at run time is PHP, compiled into the launcher.
set(show_code_php ${CMAKE_CURRENT_SOURCE_DIR}/analysis/sandbox/show_code.php)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${show_code_php})
file(READ ${show_code_php} SHOW_CODE_HOOK)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/analysis/sandbox/show_code_hook.inc.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/show_code_hook.inc @ONLY)
# The request tracing that runs before it when the scanner traces requests.
set(request_trace_php ${CMAKE_CURRENT_SOURCE_DIR}/analysis/sandbox/request_trace.php)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${request_trace_php})
file(READ ${request_trace_php} REQUEST_TRACE_HOOK)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/analysis/sandbox/request_trace_hook.inc.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/request_trace_hook.inc @ONLY)
target_include_directories(teva_php_sandbox PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(teva_php_sandbox PUBLIC teva_flags)
target_compile_definitions(teva_php_sandbox PRIVATE TEVA_PHP_CLI="${TEVA_PHP_CLI}" TEVA_BWRAP="${TEVA_BWRAP}")

add_executable(teva_php_launcher analysis/sandbox/main.cpp)
target_link_libraries(teva_php_launcher PRIVATE teva_php_sandbox)
set_target_properties(teva_php_launcher PROPERTIES OUTPUT_NAME php RUNTIME_OUTPUT_DIRECTORY ${TEVA_DIST_DIR})

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/analysis/sandbox/php.ini ${TEVA_DIST_DIR}/php.ini COPYONLY)
# The scanner runs the launcher beside it.
add_dependencies(tevascan teva_php_launcher)
