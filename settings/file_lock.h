// Keeping other processes off a record file while one of them looks at its end and appends to it, so that two
// programs opening the same new file write one header between them and never mix their lines.
#pragma once
#include <cstdio>

// Waits until this process alone holds the lock on the whole of file (open for writing); advisory, honoured by
// every program that goes through here. 0, or the system's error number.
int LockRecordFile(std::FILE* file);
// Lets the lock taken by LockRecordFile go.
void UnlockRecordFile(std::FILE* file);
