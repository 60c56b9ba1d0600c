# The hardening that Debian's dpkg-buildflags gives a package (hardening=+all
# less what a C++ program of this kind has no use for): checked buffer
# functions, the stack protector, a position-independent executable and a
# read-only relocation table bound at start. Applied to the program's own
# code only; the sanitizer and fuzzer builds, which instrument the same
# calls, and the Windows build go without.
if(WIN32 OR SANITIZE OR FUZZ)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

foreach(hardened interpreter_core interpreter-interface)
  set_target_properties(${hardened} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # _FORTIFY_SOURCE needs the optimiser; a compiler that sets it by itself
  # is overridden rather than warned about.
  target_compile_options(${hardened} PRIVATE
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
    -fstack-protector-strong -Wformat -Werror=format-security)
endforeach()
target_link_options(interpreter-interface PRIVATE LINKER:-z,relro LINKER:-z,now)
