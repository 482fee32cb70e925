# The install and update job and the background update check; no widgets here.
add_library(eh_jobs STATIC
  worker_signals.h worker_signals.cpp
  worker_config.h
  worker_manifest_fields.h worker_manifest_fields.cpp
  signed_manifest.h signed_manifest.cpp
  install_temp_dir.h install_temp_dir.cpp
  install_worker.h install_worker.cpp
  install_client_step.cpp
  install_updates.cpp
  install_archive.cpp
  install_motd.cpp
  repair_worker.h repair_worker.cpp
  update_check_worker.h update_check_worker.cpp
)
target_include_directories(eh_jobs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(eh_jobs PUBLIC eh_delivery Qt6::Core Qt6::Gui)
# A launcher built with the operator's public key installs only manifests signed by it.
target_compile_definitions(eh_jobs PRIVATE EMBERHOLLOW_MANIFEST_KEY="${EMBERHOLLOW_MANIFEST_KEY}")
