// Windows side of the launcher's platform interface.
#include "base/wincompat.h"

#include <shellapi.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/platform.h"
#include "base/user_error.h"

// Implements the platform interface with Win32 calls, where platform text is UTF-16 and the
// interface's std::string text is bytes. The functions keep no state here and don't call one
// another. Failures mostly come back as a false or shortened result; only the UTF-8 conversion and
// the program path throw. Conversions run in two passes, one to measure and one to fill.
NativeText native_from_ascii(const std::string& ascii) {
  return NativeText(ascii.begin(), ascii.end());
}

std::string utf8_from_native(const NativeText& text) {
  // A zero length is an error to WideCharToMultiByte, so empty text would end in the throw below.
  if (text.empty()) return {};
  // With no output buffer the call only measures: "é" is one UTF-16 unit and gives 2. The flag
  // makes an unpaired surrogate fail here rather than turn into a replacement character.
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "WideCharToMultiByte");
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), size, nullptr, nullptr);
  return out;
}

void set_console_utf8() { SetConsoleOutputCP(CP_UTF8); }

bool read_regular_file(const std::filesystem::path& path, std::size_t limit, std::string& content) {
  // Folders fail to open without FILE_FLAG_BACKUP_SEMANTICS; pipes and
  // devices open but are not disk files.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileType(file) == FILE_TYPE_DISK;
  content.clear();
  std::vector<char> buffer(65536);
  while (ok && content.size() < limit) {
    // Capped so that content never passes limit: for 100,000 the reads ask for at most 65,536 and
    // then 34,464 bytes. A longer file is cut there and still returns true.
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(buffer.size(), limit - content.size()));
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), want, &got, nullptr)) ok = false;
    // Zero bytes read means end of file. After a failed read, content keeps what came before,
    // though the result is false.
    if (!ok || got == 0) break;
    content.append(buffer.data(), got);
  }
  CloseHandle(file);
  return ok;
}

bool standard_error_is_terminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on console handles, so output redirected to a file or pipe gives
  // false.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::filesystem::path program_file_path() {
  constexpr DWORD size = 32768;
  std::vector<wchar_t> buffer(size);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
  // A path that doesn't fit is cut, and the call then returns the full buffer size, so a length
  // equal to size is refused too.
  if (length == 0 || length >= size) throw UserError("无法定位程序目录。");
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

// Large blocks come straight from the system's virtual memory and go back to it.
void return_large_buffers_to_system() {}

NativeText read_input_line() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring line;
  DWORD mode = 0;
  if (input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
    // A real console: read UTF-16 directly, so what the user typed arrives unchanged.
    wchar_t unit = 0;
    DWORD got = 0;
    while (ReadConsoleW(input, &unit, 1, &got, nullptr) && got == 1) {
      if (unit == L'\n') break;
      line.push_back(unit);
    }
    // Enter arrives as "\r\n" and the loop stops at the "\n", which leaves the "\r" at the end.
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return line;
  }
  // Redirected input: bytes in the console's input code page.
  std::string bytes;
  // Kept as int so that the byte 0xFF stays distinct from EOF.
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') bytes.push_back(static_cast<char>(c));
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (bytes.empty()) return line;
  UINT code_page = GetConsoleCP();
  // GetConsoleCP gives 0 when there is no console; the ANSI code page then stands in.
  if (code_page == 0) code_page = CP_ACP;
  int size =
      MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (size <= 0) {
    // Undecodable bytes still count as non-ASCII, never as a valid address.
    for (char b : bytes) line.push_back(static_cast<unsigned char>(b));
    return line;
  }
  line.resize(static_cast<std::size_t>(size));
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), line.data(),
                      size);
  return line;
}

void open_in_browser(const std::string& url) {
  ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void release_free_memory() { _heapmin(); }
