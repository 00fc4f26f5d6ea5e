# The one place that decides the platform. The tools build for Linux only: every platform file
# (*_linux.cpp, *_posix.cpp) is listed plainly in its folder's CMakeLists.txt, and nowhere else
# asks which system this is.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "These tools build for Linux only, not for ${CMAKE_SYSTEM_NAME}")
endif()
