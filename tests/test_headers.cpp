// Gives the test headers target a file to compile, so that it can make
// the precompiled header every test reuses.
