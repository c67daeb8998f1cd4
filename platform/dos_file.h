// DOS text-mode files: every LF written reaches the file as CR LF.
#pragma once

namespace platform {

class TextFile;

// Opens `name` with an fopen mode ("a", "w", "r"...). Null on failure, with
// errno telling why.
TextFile* fopen(const char* name, const char* mode);
int fprintf(TextFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 0 on success, EOF on failure with errno set.
int fflush(TextFile* file);
int fclose(TextFile* file);

}  // namespace platform
