# Shared compile settings for our own targets.

# NOT_SHIPPED: a target that never ships (test programs, the simulator's
# Windows side) is built for Windows 7 in every build.
function(kelvaro_target_settings target)
  cmake_parse_arguments(ARG "NOT_SHIPPED" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
  if(KELVARO_WINDOWS)
    # The 32-bit program is the shipping one and starts on Windows XP: the
    # headers then declare nothing newer, so a newer call must be looked up
    # at run time (scripts/check-xp-imports checks the import tables). The
    # 64-bit build, run here under Wine only, is built for Windows 7.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT ARG_NOT_SHIPPED)
      set(kelvaro_winver 0x0501)
    else()
      set(kelvaro_winver 0x0601)
    endif()
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                               _WIN32_WINNT=${kelvaro_winver} WINVER=${kelvaro_winver} _WIN32_IE=0x0800)
    target_compile_options(${target} PRIVATE -municode)
  endif()
  if(KELVARO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Windows executables and DLLs carry libgcc, libstdc++ and winpthread inside,
# so nothing from MinGW has to sit beside them.
function(kelvaro_static_runtime target)
  if(KELVARO_WINDOWS)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -municode)
  endif()
endfunction()

# A GoogleTest program. Under the win64 build ctest runs it through Wine.
function(kelvaro_add_test_program name)
  add_executable(${name} ${ARGN})
  kelvaro_target_settings(${name} NOT_SHIPPED)
  kelvaro_static_runtime(${name})
  if(KELVARO_WINDOWS)
    target_link_libraries(${name} PRIVATE gtest gmock)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/testVersion.rc)
    # gtest's own main() is narrow; -municode would require wmain.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/gtest_wmain.cpp)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/gtest_wmain.cpp)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KELVARO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             KELVARO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
endfunction()

# A portable target: its sources build natively too and never include
# <windows.h>. In every build a header of that name that stops the compile
# stands first on the target's own include path.
function(kelvaro_portable_target target)
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/portable-guard)
endfunction()
