// Windows side of run_program and run_program_with_environment: CreateProcess with the wanted command line, so
// the child's argv[0] is args[0] exactly (a bare name when the test wants one).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "support/installer_run.h"

namespace ixtrove::testing {

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string quoted_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote is escaped.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

std::string drain(HANDLE handle) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// Standard output as the tests expect it: a text-mode stream writes LF as CR LF.
std::string lf_line_ends(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
  void close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

}  // namespace

// `environment` null: the child inherits this process's environment.
RunResult start_and_wait(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, std::uint64_t file_size_limit,
                         const std::vector<std::string>* environment) {
  if (file_size_limit != 0) throw std::runtime_error("Windows has no file size limit for a process");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write, null_in;
  if (!CreatePipe(&out_read.value, &out_write.value, &inherit, 0) ||
      !CreatePipe(&err_read.value, &err_write.value, &inherit, 0)) {
    throw std::runtime_error("CreatePipe");
  }
  SetHandleInformation(out_read.value, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.value, HANDLE_FLAG_INHERIT, 0);
  null_in.value =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (null_in.value == INVALID_HANDLE_VALUE) throw std::runtime_error("NUL");

  std::string command_line;
  for (const std::string& arg : args) {
    if (!command_line.empty()) command_line += ' ';
    command_line += quoted_argument(arg);
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.value;
  startup.hStdOutput = out_write.value;
  startup.hStdError = err_write.value;
  std::string environment_block;
  if (environment != nullptr) {
    for (const std::string& entry : *environment) environment_block.append(entry).append(1, '\0');
    environment_block.append(environment->empty() ? 2 : 1, '\0');
  }
  PROCESS_INFORMATION process = {};
  const std::string directory = cwd.string();
  // Under Wine on a loaded machine, starting a program that was written a
  // moment ago has once failed with ERROR_INTERNAL_ERROR before the program
  // ran at all. That says nothing about the program, so it is tried again a
  // few times before the test fails.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                       environment != nullptr ? environment_block.data() : nullptr, directory.c_str(), &startup,
                       &process)) {
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 5) {
      throw std::runtime_error("CreateProcess " + program + ": error " + std::to_string(error));
    }
    Sleep(200 * attempt);
  }
  CloseHandle(process.hThread);
  out_write.close();
  err_write.close();

  RunResult result;
  std::thread err_reader([&] { result.err = lf_line_ends(drain(err_read.value)); });
  result.out = lf_line_ends(drain(out_read.value));
  err_reader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace ixtrove::testing
