// Network stream input: opens an HTTP (or proxied FTP) URL and returns an
// input handle from which the body is read like a file (read_input).
// Called by the file loop for names that cannot be opened as files.
#pragma once

// Returns an input handle, or -1. Network input is not built yet: every name
// gives -1, without a message, and errno is left as the failed file open
// set it.
[[nodiscard]] int open_url(const char* name);
