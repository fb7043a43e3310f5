// The one source of the targets that make the test programs' shared precompiled headers
// (varnel_share_test_pch in warnings.cmake); the headers are all it is compiled for.
