// The owner of the test binaries' precompiled GoogleTest header (GTestSuites.cmake).
