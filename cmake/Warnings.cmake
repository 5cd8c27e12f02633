# Our own code compiles without warnings (-Werror); third-party headers come in as system headers.
# Aggregates are often built from their first few fields, the rest keeping their default member
# initializers, so -Wmissing-field-initializers would only flag correct code.
function(kelvra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()
