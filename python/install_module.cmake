# Run by cmake --install for each module: puts oifits.py and _oifits where
# the module's interpreter imports from, or under the install prefix given.
# The OIFITS_PY_* variables come from the install(CODE) in CMakeLists.txt
# that includes this file.

if(OIFITS_PY_DIR)
  set(dest "${OIFITS_PY_DIR}")
elseif(OIFITS_PY_DEFAULT_PREFIX AND
       CMAKE_INSTALL_PREFIX STREQUAL OIFITS_PY_DEFAULT_PREFIX)
  set(dest "${OIFITS_PY_SITEDIR}")
else()
  set(dest "${OIFITS_PY_PREFIX_SITEDIR}")
endif()
if(NOT IS_ABSOLUTE "${dest}")
  set(dest "${CMAKE_INSTALL_PREFIX}/${dest}")
endif()
file(INSTALL DESTINATION "${dest}" TYPE FILE FILES ${OIFITS_PY_FILES})
file(INSTALL DESTINATION "${dest}" TYPE MODULE FILES ${OIFITS_PY_MODULE})
