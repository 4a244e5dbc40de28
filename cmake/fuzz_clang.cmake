# The host's coroutines under clang 14 (the fuzz build):
# - standalone Asio 1.22 detects clang's C++20 coroutines only with libc++; with libstdc++
#   it must be told, or the awaitable code does not compile;
# - UBSan's "function" check puts prologue data before every function, which clang 14
#   cannot lay out for split coroutine bodies ("Cannot represent a difference across
#   sections"), so that one check is left out of the TCP host.
if(VORN_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TARGET vorn_tcp)
  target_compile_definitions(vorn_tcp PUBLIC ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
  target_compile_options(vorn_tcp PRIVATE -fno-sanitize=function)
endif()
