// The program's window icon.
#pragma once

// Makes the built-in picture the big and the small default icon of every window shown afterwards.
void InstallWindowIcon();
