# The fuzz build (OMBRELIX_FUZZ): the platform libraries that read outside files, compiled with clang's coverage
# instrumentation for libFuzzer and with AddressSanitizer and UndefinedBehaviorSanitizer, and one fuzz target per
# reader (tests/fuzz). Every undefined behaviour ends the run, so that libFuzzer keeps the input. The system's
# libraries (Qt, ITK, GDCM, DCMTK, libtiff, HDF5, zlib) stay uninstrumented: ASan still sees their heap through its
# allocator, but not their stack or globals.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "OMBRELIX_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
endif()
set(OMBRELIX_SANITIZERS address,undefined)
add_compile_options(-fsanitize=fuzzer-no-link,${OMBRELIX_SANITIZERS} -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=${OMBRELIX_SANITIZERS})

# The libraries the readers live in, and those they link.
foreach(folder core image algorithm qt net io dicom)
  add_subdirectory(sdk/${folder})
endforeach()
add_subdirectory(tests/fuzz)
# The one source of these libraries that includes ITK reads ITK's headers with clang taken for GCC: see the file.
set_source_files_properties(${CMAKE_SOURCE_DIR}/sdk/io/RasterFile.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/sdk/io
                            PROPERTIES COMPILE_OPTIONS "-include;${CMAKE_SOURCE_DIR}/tests/fuzz/ItkAsGcc.h;-Wno-builtin-macro-redefined")
ombrelix_unity_batches()
