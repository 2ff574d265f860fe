// The survey command's run modes: help, crontab scheduling, the web daemon
// start, the comparison of two reports, and the capture of this machine.
#pragma once
#include <cstdio>

struct SurveyOptions;

// The whole command: root check, options, mode; returns the exit status.
int SurveyMain(int argc, char** argv);

void printSurveyHelp(FILE* out);
// "An error occoured while trying to create file to write to: <strerror>".
void printFileCreateErr(int error);

int Unschedule();
int Schedule(const char* text);
int StartWebDaemon();
// Comparison and capture modes: opens the outputs, then compares or captures.
int CompareOrCapture(const SurveyOptions& options);
