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

add_library(quenmark_core SHARED ${QUENMARK_CORE_SOURCES})
target_include_directories(quenmark_core PUBLIC ${QUENMARK_SRC} ${JAGS_INCLUDE_DIRS})
target_compile_options(quenmark_core PUBLIC -ffp-contract=off)
target_link_directories(quenmark_core PUBLIC ${JAGS_LIBRARY_DIRS})
target_link_libraries(quenmark_core PUBLIC ${JAGS_LIBRARIES} jrmath)
