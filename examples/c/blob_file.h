/* Whole-file input and output for the C examples: a blob is read into one
 * buffer, with room behind it for edits, and written back in one piece. */
#ifndef TOVU_EXAMPLES_BLOB_FILE_H
#define TOVU_EXAMPLES_BLOB_FILE_H

#include <stddef.h>

/* Reads the file at path into a new zero-filled buffer of its size plus
 * room bytes; *size receives the file's size. Returns NULL, after a
 * message on standard error, when the file cannot be read or is too large
 * for a blob. Free the buffer with free(). */
void *read_blob_file(const char *path, size_t *size, size_t room);

/* read_blob_file(), then the check every blob from outside needs before
 * any other call: fdt_check_full() against the bytes actually read (every
 * other call trusts the header's totalsize). Returns NULL, after a
 * message naming the file and the error, when either fails. */
void *read_checked_blob(const char *path, size_t *size, size_t room);

/* Writes size bytes to the file at path. Returns 0, or -1 after a message
 * on standard error. */
int write_blob_file(const char *path, const void *data, size_t size);

#endif
