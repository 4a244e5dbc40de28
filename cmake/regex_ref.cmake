# The reference engine behind the differential test of the scanner's patterns:
# tests/regex_ref, a small Cargo program on the regex crate, built offline against the
# system's crate directory (/usr/share/cargo/registry). The sources are copied into the
# build folder so that the lock file and the build output stay there.
find_program(CARGO_EXECUTABLE cargo)
set(REGEX_REF_SOURCE ${CMAKE_SOURCE_DIR}/tests/regex_ref)
set(REGEX_REF_WORK ${CMAKE_BINARY_DIR}/regex_ref)
set(REGEX_REF_BINARY ${REGEX_REF_WORK}/target/release/regex_ref)

if(CARGO_EXECUTABLE)
  file(MAKE_DIRECTORY ${REGEX_REF_WORK})
  add_custom_command(
    OUTPUT ${REGEX_REF_BINARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${REGEX_REF_WORK}/src ${REGEX_REF_WORK}/.cargo
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${REGEX_REF_SOURCE}/Cargo.toml
            ${REGEX_REF_WORK}/Cargo.toml
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${REGEX_REF_SOURCE}/src/main.rs
            ${REGEX_REF_WORK}/src/main.rs
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${REGEX_REF_SOURCE}/.cargo/config.toml
            ${REGEX_REF_WORK}/.cargo/config.toml
    COMMAND ${CMAKE_COMMAND} -E env CARGO_TARGET_DIR=${REGEX_REF_WORK}/target
            ${CARGO_EXECUTABLE} build --release --offline --quiet
    WORKING_DIRECTORY ${REGEX_REF_WORK}
    DEPENDS ${REGEX_REF_SOURCE}/Cargo.toml ${REGEX_REF_SOURCE}/src/main.rs
            ${REGEX_REF_SOURCE}/.cargo/config.toml
    COMMENT "Building the reference regex engine regex_ref with cargo"
    VERBATIM)
  add_custom_target(regex_ref DEPENDS ${REGEX_REF_BINARY})
  set(REGEX_REF_PATH ${REGEX_REF_BINARY})
else()
  # The differential test then fails and names what to install.
  set(REGEX_REF_PATH "")
endif()

if(TARGET regex_reference_test)
  target_compile_definitions(regex_reference_test PRIVATE REGEX_REF_PATH="${REGEX_REF_PATH}")
  if(TARGET regex_ref)
    add_dependencies(regex_reference_test regex_ref)
  endif()
endif()
