# patch_link_refused_test counts every linkat() the patch makes and refuses them at will, as
# a file system without hard links would.
if(TARGET patch_link_refused_test)
  target_link_options(patch_link_refused_test PRIVATE -Wl,--wrap=linkat)
endif()
