# Debian packages the project needs, sourced by the run and test scripts.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev)
TEST_PACKAGES=(tmux socat ser2net python3 python3-serial clang libclang-rt-14-dev)
