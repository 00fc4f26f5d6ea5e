# Sets TARVIK_APPLICATION_ID from ApplicationId.def, the one place where the id is written: the
# name of the desktop entry, of the AppStream component and of the icon in the icon theme.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/ApplicationId.def" TARVIK_APPLICATION_ID REGEX "^\"")
string(REPLACE "\"" "" TARVIK_APPLICATION_ID "${TARVIK_APPLICATION_ID}")
