# Sound: the per-frame update with 256 playing sources and the cost of playing a
# clip, on OpenAL Soft's loopback device (nothing is mixed while they run).
tarnwick_bench(bench_sound SOURCES bench_sound.cpp LIBS tarnwick_audio PkgConfig::SNDFILE)
