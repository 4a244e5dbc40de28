# The call-graph tests drive the scripted language server fake_lsp.
foreach(test lsp_client_test lsp_client_release_test lsp_session_test call_graph_test
        graph_action_test e2e_graph_test)
  if(TARGET ${test} AND TARGET fake_lsp)
    add_dependencies(${test} fake_lsp)
  endif()
endforeach()

# lsp_client_release_test sees every kill() and waitpid() the client makes, and passes on
# only those aimed at the process the test started.
if(TARGET lsp_client_release_test)
  target_link_options(lsp_client_release_test PRIVATE -Wl,--wrap=kill -Wl,--wrap=waitpid)
endif()
