# The library's engine-facing and numeric code as a shared library for the C++
# tests and benchmarks; the R routines are left out (they need an R process).
# Same compile options as the package build (src/Makevars).
find_package(PkgConfig REQUIRED)
pkg_check_modules(JAGS REQUIRED jags)
pkg_get_variable(JAGS_MODULE_DIR jags moduledir)

set(QUENMARK_SRC ${CMAKE_CURRENT_LIST_DIR}/../src)
file(GLOB QUENMARK_CORE_SOURCES CONFIGURE_DEPENDS
  ${QUENMARK_SRC}/module/*.cpp
  ${QUENMARK_SRC}/numeric/*.cpp
  ${QUENMARK_SRC}/distributions/*.cpp
  ${QUENMARK_SRC}/samplers/*.cpp
  ${QUENMARK_SRC}/finite/*.cpp)

# QUENMARK_LIBRARY names a library already built from these sources, the
# installed package's Quenmark.so: the tests then run against the very file R
# loads, and nothing is compiled twice. It also holds the R routines, which
# need libR but are never called here.
set(QUENMARK_LIBRARY "" CACHE FILEPATH
    "An already built Quenmark.so to link instead of compiling the sources")

if(QUENMARK_LIBRARY)
  if(NOT EXISTS "${QUENMARK_LIBRARY}")
    message(FATAL_ERROR "QUENMARK_LIBRARY: no file ${QUENMARK_LIBRARY}")
  endif()
  add_library(quenmark_core SHARED IMPORTED)
  set_target_properties(quenmark_core PROPERTIES IMPORTED_LOCATION "${QUENMARK_LIBRARY}")
  set(quenmark_scope INTERFACE)
else()
  add_library(quenmark_core SHARED ${QUENMARK_CORE_SOURCES})
  set(quenmark_scope PUBLIC)
endif()
target_include_directories(quenmark_core ${quenmark_scope} ${QUENMARK_SRC} ${JAGS_INCLUDE_DIRS})
target_compile_options(quenmark_core ${quenmark_scope} -ffp-contract=off)
target_link_directories(quenmark_core ${quenmark_scope} ${JAGS_LIBRARY_DIRS})
target_link_libraries(quenmark_core ${quenmark_scope} ${JAGS_LIBRARIES} jrmath)
