// The programs' view of the operating system: one neutral interface,
// implemented by platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Text as the platform hands it over: UTF-16 on Windows, bytes elsewhere.
using NativeText = std::filesystem::path::string_type;

// Widens ASCII text into the platform's form (one code unit per byte).
NativeText native_from_ascii(const std::string& ascii);

// UTF-8 form of platform text; raises the runtime's conversion error when the
// text is not valid UTF-16 (on POSIX the bytes are returned as they are).
std::string utf8_from_native(const NativeText& text);

// Sets the console's output code page to UTF-8; the result is ignored.
void set_console_utf8();

// True when standard error is a terminal (a console window on Windows), where
// a progress line may be rewritten in place.
bool standard_error_is_terminal();

// Makes the memory of large buffers (an upload's models) go back to the
// system when they are freed, rather than stay with the allocator of the
// worker thread that freed them. Call once at start.
void return_large_buffers_to_system();

// Reads a regular file, at most `limit` bytes of it, into `content`. Opening
// never blocks (a FIFO without a writer, say); false for anything that is not
// a regular file or cannot be opened or read.
bool read_regular_file(const std::filesystem::path& path, std::size_t limit, std::string& content);

// Full path of the running program's own file.
// Raises "无法定位程序目录。" when it cannot be had or is cut short.
std::filesystem::path program_file_path();

// Reads one line from standard input without its line break. At end of input
// the text holds whatever was read before it (possibly nothing).
NativeText read_input_line();

// Asks the desktop to show the URL in the default browser; failures are ignored
// and nothing is written to standard output.
void open_in_browser(const std::string& url);

// Gives the heap's free memory back to the system. A request's headers are
// many small blocks that the allocator would otherwise keep for good.
void release_free_memory();
