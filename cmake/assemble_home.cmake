# Assembles the installation tree: a copy of home/ plus the built modules,
# which are then checked together against its module list.
#
#   cmake -DSOURCE=home -DHOME=build/home -DMODCHECK=modcheck
#         -DNAMES=files -DMODULES=files -P assemble_home.cmake

file(COPY ${SOURCE}/ DESTINATION ${HOME})
file(MAKE_DIRECTORY ${HOME}/modules)
set(installed "")
foreach(module IN LISTS MODULES)
    get_filename_component(base ${module} NAME)
    file(COPY_FILE ${module} ${HOME}/modules/${base} ONLY_IF_DIFFERENT)
    list(APPEND installed ${HOME}/modules/${base})
endforeach()
if(NOT installed)
    return()
endif()
set(names_args "")
foreach(n IN LISTS NAMES)
    list(APPEND names_args --names ${n})
endforeach()
execute_process(COMMAND ${MODCHECK} ${names_args} --xmodules ${HOME}/etc/Xmodules --dir ${HOME}/modules ${installed}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The modules of ${HOME} do not pass the module check")
endif()
