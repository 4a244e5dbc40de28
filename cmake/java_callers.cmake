# The Java callers' analysis (java/): compiled with the JDK's javac into the servers' folder
# of the build, which the engine's language-server descriptors name as {server_files}. The
# service starts it with the `java` on its search path, so it is built with every program
# that can start it.
set(VORN_SERVER_FILES ${CMAKE_BINARY_DIR}/servers)
target_compile_definitions(engine PRIVATE VORN_SERVER_FILES_DIR="${VORN_SERVER_FILES}")

find_program(JAVAC_EXECUTABLE javac)
if(NOT JAVAC_EXECUTABLE)
  message(WARNING "javac not found: Java callers are unavailable until openjdk-17-jdk-headless "
                  "is installed (`make` installs it)")
  return()
endif()

# Compiles the Java sources below `source` into `classes`, as the target `name`.
function(vorn_java_classes name source classes)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source}/*.java)
  set(stamp ${classes}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${classes}
    COMMAND ${JAVAC_EXECUTABLE} --release 17 -Xlint:all -Werror -encoding UTF-8 -d ${classes}
            ${sources}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources}
    COMMENT "Compiling ${name} with javac"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()

vorn_java_classes(vorn_java_callers ${CMAKE_SOURCE_DIR}/java/src ${VORN_SERVER_FILES}/java/classes)
add_dependencies(vorn_adapter vorn_java_callers)
add_dependencies(vorn_mcp vorn_java_callers)

# The benchmark's reference: every call site of a tree as javac resolves it.
if(VORN_BENCH)
  vorn_java_classes(bench_java_call_sites ${CMAKE_SOURCE_DIR}/bench/java
                    ${CMAKE_BINARY_DIR}/bench/java_call_sites)
endif()

# The tests that start the analysis.
if(TARGET java_callers_test)
  add_dependencies(java_callers_test vorn_java_callers)
endif()
foreach(test graph_action_test mcp_front)
  if(TARGET ${test})
    add_dependencies(${test} vorn_java_callers)
  endif()
endforeach()
