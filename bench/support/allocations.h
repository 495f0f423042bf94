#pragma once

// Counts the allocations (malloc, calloc, realloc: Qt allocates with malloc, not operator new, and
// operator new calls malloc) made by the thread that called countAllocationsOfThisThread. Link
// vexilo_benchallocations and set ENABLE_EXPORTS on the program, so that the libraries' calls
// reach the counting malloc.
void countAllocationsOfThisThread();
long long allocationCount();
