# Debian packages the project needs, sourced by the run, test and package scripts.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev
                libtelnet-dev)
# The Debian package: dpkg-shlibdeps finds its dependencies, lintian checks it.
PACKAGE_PACKAGES=(dpkg-dev lintian)
# man and troff render the manual pages in the install and package tests;
# sigrok-cli decodes the wave's UART frames, matplotlib draws a wave;
# openssh and parallel carry the campaign's shards to other machines;
# umockdev records and replays a dialog with a serial device.
TEST_PACKAGES=(tmux socat ser2net umockdev python3 python3-serial sigrok-cli python3-matplotlib clang libclang-rt-14-dev
               openssh-server openssh-client parallel
               "${PACKAGE_PACKAGES[@]}" man-db groff-base)
