// survey: the collector's entry point. The command itself (root check,
// options, run modes) lives in run_modes.cpp so it links with the tests.
#include "survey/run_modes.h"

int main(int argc, char** argv) { return SurveyMain(argc, argv); }
