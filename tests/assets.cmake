# The generated assets in the run directory, and the generator's own behaviour.
tarnwick_test(test_assets
  SOURCES test_assets.cpp
  LIBS lodepng::lodepng PkgConfig::SNDFILE PkgConfig::STB)
target_compile_definitions(test_assets PRIVATE TARNWICK_ASSETGEN="$<TARGET_FILE:assetgen>")
add_dependencies(test_assets assets)
