function(kesa_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    # Designated initializers that leave members at their defaults are the point of them.
    -Wold-style-cast -Wcast-align -Wno-missing-field-initializers -Woverloaded-virtual -Wnull-dereference -Wformat=2)
  if(KESA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
