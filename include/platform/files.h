// Files adapter: binary file I/O with 64-bit positions, directory tests and
// listings, the system's error text, and the input handles the decoder reads
// streams from (plain files or connected sockets). Its only state is the
// table of descriptors marked as sockets; every other call works on the
// descriptor it is given. Called by the decoder front end.
#pragma once

#include <cstdint>

namespace zlt {

// Separator between directory and file names in paths on this system.
#if defined(_WIN32)
inline constexpr char PLATFORM_PATH_SEPARATOR = '\\';
#else
inline constexpr char PLATFORM_PATH_SEPARATOR = '/';
#endif

// Opens an existing file for reading (binary). Returns a descriptor >= 0, or
// -1 with the error kept for platform_error_text().
[[nodiscard]] int platform_open_read(const char* path);

// Reads up to size bytes from the start of the file at path without
// disturbing anyone else's use of it: the name is opened without blocking
// (a named pipe without a writer must not stall the caller) and only regular
// files are read (a pipe or device would lose the bytes taken). Returns the
// bytes read, 0 for a name that opens but is no regular file, -1 when it
// cannot be opened for reading.
[[nodiscard]] int64_t platform_peek_file(const char* path, uint8_t* buffer, int64_t size);

// Creates or truncates a file for writing (binary, permission bits 0644).
// Returns a descriptor >= 0, or -1.
[[nodiscard]] int platform_create(const char* path);

// Opens a file for writing, creating it (0644) when it does not exist but
// keeping the bytes of an existing one, so that a caller can make sure the
// name is writable before it decides to discard the old content (see
// platform_truncate); tells whether this call created the file (*created
// true) or found it existing (false), so that a caller which ends up writing
// nothing can remove what it created and only that. Returns a descriptor
// >= 0, or -1.
[[nodiscard]] int platform_open_write_noting(const char* path, bool* created);

// Cuts the file open on fd to length 0. Returns false on failure (a pipe or
// terminal cannot be truncated; callers only use this on regular files).
bool platform_truncate(int fd);

// One read of up to size bytes. An interrupted call is repeated, unless an
// interrupt has been noted (platform_catch_interrupts): then the read returns
// -1 at once, so a caller blocked on an input that delivers nothing (a pipe,
// a terminal) gets back to its loop. Returns the bytes read, 0 at the end, -1
// on error.
[[nodiscard]] int64_t platform_read(int fd, void* buffer, int64_t size);

// One write of up to size bytes (interrupted calls are repeated). Returns the
// bytes written (possibly fewer than size), or -1 on error.
[[nodiscard]] int64_t platform_write(int fd, const void* buffer, int64_t size);

enum class SeekOrigin : int8_t { start, current, end };

// After platform_write failed (returned -1): true when the error may clear
// by itself (a full disk or quota, a non-blocking output that is full, an
// interrupted call), false when retrying cannot help (a closed pipe, a bad
// descriptor, an I/O error).
[[nodiscard]] bool platform_write_error_is_transient();

// After platform_write failed: true when the output is full (no space left
// on the device, the quota exhausted), the part of the transient errors that
// only someone freeing space can clear.
[[nodiscard]] bool platform_write_error_is_full();

// True when bytes already written to fd can be written over in place: fd is
// a regular file, open without append mode, so that after a seek back the
// next write lands there. False for pipes, terminals, devices, sockets and
// files open for appending (whose writes always go to the end).
[[nodiscard]] bool platform_can_rewrite(int fd);

// Moves the file position. Returns the new position from the start of the
// file, or -1 (pipes, terminals and sockets cannot seek).
int64_t platform_seek(int fd, int64_t offset, SeekOrigin origin);

// Size in bytes of the file open on fd; 0 for pipes and terminals, -1 when
// fd is not open.
[[nodiscard]] int64_t platform_file_size(int fd);

// Closes fd. Returns 0, or -1 on error.
int platform_close(int fd);

// True when path names an existing directory.
[[nodiscard]] bool platform_is_directory(const char* path);

// True when path names something that opens for reading and is no
// directory; the name is opened without blocking (a named pipe without a
// writer does not stall) and closed again. Otherwise false, with the reason
// kept for platform_error_text(): no such file, permission denied, or "Is a
// directory".
[[nodiscard]] bool platform_check_readable(const char* path);

// Replaces the file at path with the size bytes at data, safely in a
// directory that others may write to: the bytes go into a new file beside
// it (permission bits 0644 before the umask, created under a fresh name, so
// never through an existing name or a planted symbolic link), which then
// takes path's name in one step. A symbolic link at path is replaced itself,
// never followed; a name that stands for anything but a regular file or a
// symbolic link (a directory, a pipe, a device) is left alone and the call
// fails. Readers find the old file or the new one, never a part of either.
// Returns false, with the reason kept for platform_error_text() and no new
// file left behind, when the file cannot be written or renamed.
[[nodiscard]] bool platform_replace_file(const char* path, const void* data, int64_t size);

// What a directory listing reports of an entry. A symbolic link counts as
// what it points to, except that a link to a directory is `other`: a scan
// that follows no such link cannot run in circles.
enum class DirEntryKind : int8_t { regular_file, directory, other };

// Calls visit(context, name, kind) for every entry of the directory at path
// except "." and "..", in the system's listing order. Returns false when
// the directory cannot be opened.
bool platform_list_directory(const char* path,
                             void (*visit)(void* context, const char* name, DirEntryKind kind),
                             void* context);

// The system's text for the error of the last failed call on this thread.
[[nodiscard]] const char* platform_error_text();

// Switches a standard descriptor to binary mode: no translation of line ends.
// Descriptors are always binary here, so this does nothing.
void platform_set_binary_mode(int fd);

// Input handles. A decoder input is either an open file descriptor or a
// connected socket; both are one small int, the descriptor itself. Which
// descriptors are sockets is kept in a table of this adapter (room for
// INPUT_SOCKETS_MAX at a time), not in bits of the number: descriptor
// numbers are not bounded here, so no bit of them is free to carry a mark.
// Callers make socket handles with platform_socket_input_handle, close them
// with platform_close_input (which drops the mark) and otherwise treat every
// handle as opaque.
inline constexpr int INPUT_SOCKETS_MAX = 16;

// Marks the connected socket socket_fd as an input and returns its handle,
// or -1 for a negative descriptor or when INPUT_SOCKETS_MAX sockets are
// marked already (the socket is then left open and unmarked).
[[nodiscard]] int platform_socket_input_handle(int socket_fd);

// True when handle names a marked socket.
[[nodiscard]] bool platform_input_is_socket(int handle);

// Reads from an input handle until size bytes have arrived, a call delivers
// 0 (end of data) or a call fails; interrupted calls are repeated, except
// after a noted interrupt (platform_interrupt_signal), which ends the read
// with what has arrived. Sockets are read with recv (flags 0), files with
// read. Returns the total read, 0..size.
[[nodiscard]] int64_t read_input(int handle, uint8_t* buffer, int64_t size);

// One call of read_input's: returns what one recv or read delivers (1..size
// bytes; a socket waits at most its receive timeout), 0 at the end of the
// data, -1 on an error, a timeout or after a noted interrupt.
[[nodiscard]] int64_t read_input_once(int handle, uint8_t* buffer, int64_t size);

// Closes an input handle (file or socket; a socket's mark is dropped first,
// so the number may be reused by a file). Returns 0, or -1 on error.
int platform_close_input(int handle);

// Points the standard error descriptor (2) at the file path, opened for
// appending (created 0644 when missing), after flushing the C stream; the
// descriptor number stays 2, so writers holding it follow. Returns false and
// leaves standard error as it was when the file cannot be opened.
[[nodiscard]] bool platform_redirect_stderr_append(const char* path);

// Makes the standard error descriptor a duplicate of standard output, so
// text meant for standard error (help texts) reaches standard output.
void platform_stderr_to_stdout();

}  // namespace zlt
