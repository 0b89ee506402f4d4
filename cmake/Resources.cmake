# The files the program ships (the client profiles under Resources/Profiles).
# They live in the tree under Resources/; the build copies them into a folder
# "Resources" beside a program's executable, where GetResourcesDirectory finds
# them when no environment variable names another folder.
set(TMS_RESOURCES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../Resources)
cmake_path(NORMAL_PATH TMS_RESOURCES_SOURCE_DIR)

# tms_place_resources(<target>): after each build of <target>, copies the
# tree's Resources/ to Resources/ beside its executable.
function(tms_place_resources target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${TMS_RESOURCES_SOURCE_DIR} $<TARGET_FILE_DIR:${target}>/Resources
    COMMENT "Placing the shipped resources beside ${target}"
    VERBATIM)
endfunction()
