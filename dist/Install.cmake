# Install rules shared by the service and the viewer.
set(VELMARIS_PROGRAM_DESTINATION lib/velmaris)
include_guard(GLOBAL)

# The program goes to the program folder; <prefix>/bin gets a relative link to it.
function(velmaris_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${VELMARIS_PROGRAM_DESTINATION})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK \"../${VELMARIS_PROGRAM_DESTINATION}/${target}\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${target}\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${target}\")")
endfunction()

# dist/<name>.in with the folders of the prefix given at install time (cmake --install
# --prefix may differ from the configured one).
function(velmaris_install_configured name destination)
  install(CODE "
    set(VELMARIS_PROGRAM_DIR \"\${CMAKE_INSTALL_PREFIX}/${VELMARIS_PROGRAM_DESTINATION}\")
    set(VELMARIS_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
    configure_file(\"${CMAKE_SOURCE_DIR}/dist/${name}.in\" \"${CMAKE_BINARY_DIR}/dist/${name}\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/dist/${name}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\")")
endfunction()
