# The scalar back end on 32-bit x86 computes on the x87 unit, as its name says
# (the SSE2 back end gets its own flags with its sources). 64-bit x86 has no
# choice: its floating point is SSE2 throughout.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  file(GLOB sonavel_x87_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/kernels/x87/*.cpp)
  set_source_files_properties(${sonavel_x87_sources} PROPERTIES COMPILE_OPTIONS "-mfpmath=387")
  # The CPU convolver clears 128 KiB of spectrum sums per block. The 32-bit
  # C runtime's memset stores four bytes at a time (Wine's does, at least);
  # the processor's string store (rep stos), inlined, is several times faster
  # on any processor since the fast-string ones and needs no SSE.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/engine/CpuConvolver.cpp PROPERTIES
    COMPILE_OPTIONS "-mmemset-strategy=rep_4byte:-1:align")
endif()
