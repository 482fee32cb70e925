add_executable(eh_bench_job job_bench.cpp test_home_env.h)
target_link_libraries(eh_bench_job PRIVATE eh_jobs)
