// Section-by-section comparison of two report files.
#pragma once
#include <cstdio>

void CompareFiles(const char* first, const char* second, FILE* out);
