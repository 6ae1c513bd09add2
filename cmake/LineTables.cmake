# Crash reports name source lines in every build: build types without debug information still
# carry line tables. A later -g1 would lower the -g of Debug and RelWithDebInfo, so only build
# types without it get one; CMake names build types without regard to case, and so does this.
function(jx_needs_line_tables build_type out_var)
  string(TOUPPER "${build_type}" _type)
  if(_type MATCHES "^(DEBUG|RELWITHDEBINFO)$")
    set(${out_var} FALSE PARENT_SCOPE)
  else()
    set(${out_var} TRUE PARENT_SCOPE)
  endif()
endfunction()
