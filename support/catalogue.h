// Message catalogue: translations of the operator texts from a GNU gettext message-object (.mo) file.
#pragma once

// Loads directory/file, replacing the catalogue held so far. 1: loaded; -1: the file cannot be opened
// (or the path exceeds 999 characters); -2: fewer than 28 header bytes; -3: wrong magic number;
// -4: malformed (a table or string outside the file, a string without its terminating NUL, keys
// out of order). On any negative result the catalogue held before stays loaded.
int LoadCatalogue(const char* file, const char* dir);

// The translation of key, or key itself (the very pointer) when there is none.
// The text returned lives until the next successful LoadCatalogue or FreeCatalogue.
const char* Translate(const char* key);

// Empties the catalogue: every lookup returns its key.
void FreeCatalogue();
