# One warnings setting for all of our own code: every target made after this file is
# included (the application, the tests, the virtual card, the stand-ins, the benchmarks).
# JUCE's modules and the embedded data are made before it and keep their own.
add_compile_options(-Wall -Wextra)
