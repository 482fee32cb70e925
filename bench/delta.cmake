add_executable(eh_bench_delta_gen delta_gen.cpp)
target_link_libraries(eh_bench_delta_gen PRIVATE ZLIB::ZLIB)

add_executable(eh_bench_delta delta_bench.cpp test_home_env.h proc_status.h)
target_link_libraries(eh_bench_delta PRIVATE eh_jobs)
