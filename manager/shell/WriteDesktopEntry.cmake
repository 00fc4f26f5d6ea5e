# Writes the desktop entry, named after the program's id, at install time. In:
# desktop_template, manager, applications_dir (paths), app_id.
# Inside a double-quoted Exec argument, backslash, double quote, backquote and dollar are
# escaped with a backslash, and the desktop-file parser needs each backslash doubled again.
function(escape_exec_argument text out)
    string(REPLACE "\\" "\\\\" text "${text}")
    foreach(special "\"" "`" "$")
        string(REPLACE "${special}" "\\${special}" text "${text}")
    endforeach()
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "%" "%%" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

escape_exec_argument("${manager}" MANAGER_PATH_ESCAPED)
set(destination "$ENV{DESTDIR}${applications_dir}")
configure_file("${desktop_template}" "${destination}/${app_id}.desktop" @ONLY)
message(STATUS "Installing: ${destination}/${app_id}.desktop")
