// Names on zltplay's command line: the test that tells an input from an
// output name, how input names are shown (decoding line, messages, console
// title), and the output names of directory mode. No state. Called by the
// file loop.
#pragma once

#include <cstddef>
#include <string>

namespace zlt {

// True for names beginning with "http://" or "ftp://", any case.
[[nodiscard]] bool is_url_name(const char* name);

// True when the text after the last dot is one of the input extensions
// (ZLT, ZLX, ZLQ, M3U, foreign audio and video formats), any case.
[[nodiscard]] bool has_input_extension(const char* name);

// The input-name test: a URL; or a name that can be opened for reading and
// either starts with the stream magic "ZLQ", ends with the path separator, or
// has an input extension. A non-URL name that cannot be opened is never an
// input.
[[nodiscard]] bool looks_like_input(const char* name);

// The name with the password of URL credentials ("[scheme://]user:password@
// host/...": the text between the first colon and the "@", where the "@"
// comes before any "/" after the scheme) replaced by as many '*'. Other names
// come back unchanged.
[[nodiscard]] std::string masked_name(const char* name);

// The name as the decoding line shows it: every '_' as a space, every '%'
// followed by two hex digits (0-9, A-F; lower case is not decoded) as the
// byte they encode, and then every byte below 32 and 127 as '?', so a name
// cannot carry terminal control sequences.
[[nodiscard]] std::string display_name(const char* name);

// The most characters the three parts of a directory-mode output name
// (directory, input base name, extension) may have together.
inline constexpr size_t OUTPUT_NAME_MAX_CHARS = 260;

// Directory-mode output name: directory + separator + the input name less
// everything up to its last separator + "." + extension (a.zlt -> a.zlt.wav).
// Returns false, leaving out untouched, when the three parts together exceed
// OUTPUT_NAME_MAX_CHARS.
[[nodiscard]] bool build_output_name(const char* directory, const char* input,
                                     const char* extension, std::string* out);

}  // namespace zlt
