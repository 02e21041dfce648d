# The warnings this project builds its own code with. Plug-ins built elsewhere with
# plumo_add_plugin() keep their own choice: the helpers link plumo_warnings only where it exists.
include_guard(GLOBAL)

add_library(plumo_warnings INTERFACE)
target_compile_options(plumo_warnings INTERFACE -Wall -Wextra -Wpedantic)
