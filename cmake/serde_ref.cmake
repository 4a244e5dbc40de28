# The reference decoder behind the differential tests of the envelope decoder and the JSON
# reader: tests/serde_ref, a small Cargo program built offline against the system's crate
# directory (/usr/share/cargo/registry). The sources are copied into the build folder so
# that the lock file and the build output stay there.
find_program(CARGO_EXECUTABLE cargo)
set(SERDE_REF_SOURCE ${CMAKE_SOURCE_DIR}/tests/serde_ref)
set(SERDE_REF_WORK ${CMAKE_BINARY_DIR}/serde_ref)
set(SERDE_REF_BINARY ${SERDE_REF_WORK}/target/release/serde_ref)

if(CARGO_EXECUTABLE)
  file(MAKE_DIRECTORY ${SERDE_REF_WORK})
  add_custom_command(
    OUTPUT ${SERDE_REF_BINARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SERDE_REF_WORK}/src ${SERDE_REF_WORK}/.cargo
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SERDE_REF_SOURCE}/Cargo.toml
            ${SERDE_REF_WORK}/Cargo.toml
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SERDE_REF_SOURCE}/src/main.rs
            ${SERDE_REF_WORK}/src/main.rs
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SERDE_REF_SOURCE}/.cargo/config.toml
            ${SERDE_REF_WORK}/.cargo/config.toml
    COMMAND ${CMAKE_COMMAND} -E env CARGO_TARGET_DIR=${SERDE_REF_WORK}/target
            ${CARGO_EXECUTABLE} build --release --offline --quiet
    WORKING_DIRECTORY ${SERDE_REF_WORK}
    DEPENDS ${SERDE_REF_SOURCE}/Cargo.toml ${SERDE_REF_SOURCE}/src/main.rs
            ${SERDE_REF_SOURCE}/.cargo/config.toml
    COMMENT "Building the reference decoder serde_ref with cargo"
    VERBATIM)
  add_custom_target(serde_ref DEPENDS ${SERDE_REF_BINARY})
  set(SERDE_REF_PATH ${SERDE_REF_BINARY})
else()
  # The differential test then fails and names what to install.
  set(SERDE_REF_PATH "")
endif()

if(TARGET envelope_differential_test)
  target_compile_definitions(envelope_differential_test PRIVATE
    SERDE_REF_PATH="${SERDE_REF_PATH}")
  if(TARGET serde_ref)
    add_dependencies(envelope_differential_test serde_ref)
  endif()
endif()
