# The call-graph tests drive the scripted language server fake_lsp.
foreach(test lsp_client_test typescript_server_test call_graph_test graph_action_test e2e_graph_test)
  if(TARGET ${test} AND TARGET fake_lsp)
    add_dependencies(${test} fake_lsp)
  endif()
endforeach()
