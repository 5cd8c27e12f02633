# Our own code compiles without warnings (-Werror); third-party headers come in as system headers.
# Aggregates are often built from their first few fields, the rest keeping their default member
# initializers, so -Wmissing-field-initializers would only flag correct code.
# GCC 12 reports maybe-uninitialized and restrict inside libstdc++'s std::regex, std::function and
# std::string when inlining under -O2 with the sanitizers (known false positives); they stay
# visible as warnings but do not fail the build.
function(kelvra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized -Wno-error=restrict)
  endif()
endfunction()
