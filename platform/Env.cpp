#include "platform/Env.h"

#include <cstring>
#include <filesystem>

#include "geodex/Exceptions.h"

namespace geodex {

std::string ExpandFileName(std::string_view fileName) {
  std::filesystem::path path{std::string(fileName)};
  if (path.is_relative()) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::current_path(error);
    if (!error) path = base / path;
  }
  return path.lexically_normal().string();
}

std::string TrimReason(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n.", text.back()) != nullptr) text.remove_suffix(1);
  return std::string(text);
}

std::string SystemErrorText(int errorNumber) { return TrimReason(std::strerror(errorNumber)); }

void RaiseOpenError(std::string_view fileName, std::string_view reason) {
  std::string message = "Cannot open file \"";
  message.append(ExpandFileName(fileName)).append("\". ").append(reason);
  throw EFOpenError(std::move(message));
}

void RaiseCreateError(std::string_view fileName, int errorNumber) {
  std::string message = "Cannot create file \"";
  message.append(ExpandFileName(fileName)).append("\". ").append(SystemErrorText(errorNumber));
  throw EFOpenError(std::move(message));
}

void RaiseFileError(std::string_view operation, std::string_view fileName, int errorNumber) {
  std::string message = "Cannot ";
  message.append(operation).append(" \"").append(ExpandFileName(fileName)).append("\". ");
  message.append(SystemErrorText(errorNumber));
  throw EInOutError(std::move(message));
}

}  // namespace geodex
