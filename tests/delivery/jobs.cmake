eh_add_test_suite(test_jobs
  test_install_worker_fixture.h test_install_worker_fixture.cpp
  test_install_worker.cpp
  test_install_worker_paths.cpp
  test_install_client_failure.cpp
  test_streamed_install.cpp
  test_repair_worker.cpp
  test_update_check.cpp
  test_signed_content.cpp
  test_job_log.cpp
  test_chaos.cpp
)
# eh_setup: the signed-content tests run a real uninstall.
target_link_libraries(test_jobs PRIVATE eh_jobs eh_delivery_test_support eh::httplib eh_setup)
