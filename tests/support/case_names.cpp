#include "support/case_names.h"

namespace pmwarden::testing {

std::string caseName(std::string_view text) {
  if (text.empty()) return "empty";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z') || byte == '_') {
      name += c;
    } else if (byte == ' ') {
      name += '_';
    } else {
      name += 'x';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  return name;
}

std::string shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out + '"';
}

const char* nameOf(FileStatus status) {
  switch (status) {
    case FileStatus::Ok:
      return "Ok";
    case FileStatus::FileNotFound:
      return "FileNotFound";
    case FileStatus::PathNotFound:
      return "PathNotFound";
    case FileStatus::NoFreeHandle:
      return "NoFreeHandle";
    case FileStatus::AccessDenied:
      return "AccessDenied";
    case FileStatus::SharingViolation:
      return "SharingViolation";
    case FileStatus::DirectoryFull:
      return "DirectoryFull";
    case FileStatus::ReplacementUnavailable:
      return "ReplacementUnavailable";
    case FileStatus::ReplacementRefused:
      return "ReplacementRefused";
    case FileStatus::WriteProtected:
      return "WriteProtected";
    case FileStatus::UnknownUnit:
      return "UnknownUnit";
    case FileStatus::DriveNotReady:
      return "DriveNotReady";
    case FileStatus::UnknownMedia:
      return "UnknownMedia";
    case FileStatus::WriteFault:
      return "WriteFault";
    case FileStatus::DeviceError:
      return "DeviceError";
    case FileStatus::NoSpace:
      return "NoSpace";
    case FileStatus::Other:
      return "Other";
  }
  return "Unknown";
}

const char* nameOf(RequestKind kind) {
  switch (kind) {
    case RequestKind::Open:
      return "Open";
    case RequestKind::Create:
      return "Create";
    case RequestKind::Read:
      return "Read";
    case RequestKind::Write:
      return "Write";
    case RequestKind::Seek:
      return "Seek";
    case RequestKind::Flush:
      return "Flush";
    case RequestKind::Close:
      return "Close";
    case RequestKind::Begin:
      return "Begin";
    case RequestKind::Commit:
      return "Commit";
    case RequestKind::Abandon:
      return "Abandon";
  }
  return "Unknown";
}

}  // namespace pmwarden::testing
