// Counting semaphores (start at 0) whose records live in a memory pool: the
// server's threads wait for one another through them (listener started,
// shutdown requested, listener stopped).
#pragma once
#include "server/base/pool.h"

unsigned long OSCreateSemaphoreEvent(unsigned* root, VxlPoolGroup* group, const char* file, int line);
void OSCloseSemaphoreEvent(unsigned long* handle, const char* file, int line);
void OSSignalSemaphoreEvent(unsigned long handle, const char* file, int line);
void OSWaitForSemaphoreEvent(unsigned long handle, const char* file, int line);
