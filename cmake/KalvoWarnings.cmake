# Strict warnings, as errors, for the project's own targets.
function(kalvo_strict target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
      -Wconversion -Wsign-conversion -Wformat=2 -Werror)
  endif()
endfunction()

# A sanitizer build (scripts/sanitize.sh): -DKALVO_SANITIZE=address,undefined compiles and links every target,
# the test modules and the simulated middleware included, with those sanitizers. Undefined behaviour stops the
# program as an address error does, so that a test cannot pass over it.
set(KALVO_SANITIZE "" CACHE STRING "Sanitizers for every target, as -fsanitize= takes them (empty: none)")
if(KALVO_SANITIZE AND NOT MSVC)
  add_compile_options(-fsanitize=${KALVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KALVO_SANITIZE})
  # GCC's flow analysis over the instrumented code takes members of libstdc++'s std::regex and std::function
  # for maybe uninitialized where they are set; the plain build keeps the warning an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
endif()
