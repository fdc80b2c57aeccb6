# The rule-set tools: teva-hashlist (writes vul.dat and vul.zip from content-hash lists) and
# teva-rulecheck (runs the compiled rules over files as the fast pass judges them). The build
# also installs an empty but valid vul.dat into the program directory.
set(rules_tools ${CMAKE_CURRENT_SOURCE_DIR}/tools)

add_library(teva_rulecheck STATIC ${rules_tools}/rule_verdict.cpp)
target_include_directories(teva_rulecheck PUBLIC ${rules_tools})
target_link_libraries(teva_rulecheck PUBLIC teva_analysis kolt teva_flags PkgConfig::YARA)

add_executable(teva-rulecheck ${rules_tools}/rulecheck_main.cpp)
target_link_libraries(teva-rulecheck PRIVATE teva_rulecheck)

# Only the analysis library: the hash lists need the hash key and the list writer, nothing else.
add_library(teva_hashlists STATIC ${rules_tools}/hash_lists.cpp)
target_include_directories(teva_hashlists PUBLIC ${rules_tools})
target_link_libraries(teva_hashlists PUBLIC teva_analysis teva_flags)

add_executable(teva-hashlist ${rules_tools}/hashlist_main.cpp)
target_link_libraries(teva-hashlist PRIVATE teva_hashlists)
set_target_properties(teva-hashlist PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEVA_DIST_DIR})

add_custom_command(
  OUTPUT ${TEVA_DIST_DIR}/vul.dat
  COMMAND teva-hashlist ${TEVA_DIST_DIR}/vul.dat
  DEPENDS teva-hashlist
  COMMENT "Writing an empty hash list vul.dat")
add_custom_target(teva_vul_dat ALL DEPENDS ${TEVA_DIST_DIR}/vul.dat)
