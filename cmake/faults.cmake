# The fault tests play the language server with fake_lsp, so building them builds it.
if(TARGET e2e_faults_test AND TARGET fake_lsp)
  add_dependencies(e2e_faults_test fake_lsp)
endif()
