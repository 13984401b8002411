# Compiler settings of the project's own targets.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Warnings: given to each target defined in zephlog's own directories once they are all known (the top
# CMakeLists.txt calls this last), so that neither a project that includes zephlog nor GoogleTest built from
# source sees them. -Werror is a gate for our CI (ZEPHLOG_WERROR), not a condition for users.
function(zephlog_add_warnings directory)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  # The same warnings from both compilers: clang's -Wconversion also implies -Wsign-conversion, g++'s does not.
  set(flags -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(ZEPHLOG_WERROR)
    list(APPEND flags -Werror)
  endif()
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "INTERFACE_LIBRARY|UTILITY")
      target_compile_options(${target} PRIVATE ${flags})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subdirectory} NORMALIZE ours)
    if(ours)  # not GoogleTest from /usr/src
      zephlog_add_warnings(${subdirectory})
    endif()
  endforeach()
endfunction()

if(ZEPHLOG_SANITIZE)
  add_compile_options(-fsanitize=${ZEPHLOG_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZEPHLOG_SANITIZE})
endif()

if(ZEPHLOG_FUZZ)
  # Coverage instrumentation for the library code the fuzzers reach.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
