# The warnings of the project's own targets. They are set on each target of this source tree,
# never globally, so a library built beside them would keep its own; the headers of the
# libraries the project uses are system headers to the compiler, whose warnings stay silent.
# Every flag here is taken cleanly by GCC 12 and 14 and by clang 14 and 19 (Debian 12 and 13).
# TICKDECK_WERROR (set by CI) makes them errors.
set(tickdeck_warning_flags
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
    -Wunused -Wimplicit-fallthrough -Wformat=2 -Wmissing-declarations)

# Adds the warnings to `target`.
function(tickdeck_warnings target)
  target_compile_options(${target} PRIVATE ${tickdeck_warning_flags}
                         $<$<BOOL:${TICKDECK_WERROR}>:-Werror>)
endfunction()

# Adds the warnings to every target that compiles code in `dir` and the folders below it.
function(tickdeck_warnings_below dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      tickdeck_warnings(${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    tickdeck_warnings_below(${folder})
  endforeach()
endfunction()
