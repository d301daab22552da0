/*
 * Locates the settings file and reads it whole. ConfigSearchDirectory turns the working directory
 * into the folder to search, FindConfigFile picks the first usable name there, and ReadConfigFile
 * returns its bytes; failures of the last two carry the path concerned.
 */
#include "models/config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/core/quote_text.h"

namespace {

std::string SystemReason(int error_number) {
  return std::error_code(error_number, std::system_category()).message();
}

Error FileError(std::string_view operation, const std::filesystem::path& path, std::string_view reason) {
  return Error{std::string(operation) + " " + path.string() + ": " + std::string(reason)};
}

// Follows symbolic links and rules out directories only; a pipe passes here and is refused by
// ReadConfigFile.
bool IsUsableCandidate(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace

std::filesystem::path ConfigSearchDirectory(const std::filesystem::path& working_dir) {
  std::filesystem::path base = working_dir;
  if (!base.is_absolute()) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(base, ec);
    // If the absolute path cannot be determined, the search goes on with the relative one.
    if (!ec) base = absolute;
  }
  std::filesystem::path dir = (base / kConfigSearchDir).lexically_normal();
  // Normalising can leave a trailing slash, as "/srv/app/." becomes "/srv/app/"; parent_path
  // removes it, while the root keeps its own.
  if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
  return dir;
}

Result<std::filesystem::path> FindConfigFile(const std::filesystem::path& dir) {
  const std::string name(kConfigFileName);
  // The order of kConfigExtensions decides when several files exist; the bare name comes last.
  for (std::string_view extension : kConfigExtensions) {
    std::filesystem::path candidate = dir / (name + "." + std::string(extension));
    if (IsUsableCandidate(candidate)) return candidate;
  }
  std::filesystem::path bare = dir / name;
  if (IsUsableCandidate(bare)) return bare;
  return Error{"Config File " + QuoteText(name) + " Not Found in " + QuoteText("[" + dir.string() + "]")};
}

Result<std::string> ReadConfigFile(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return FileError("open", path, SystemReason(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat status {};
  if (::fstat(fd, &status) != 0) return FileError("stat", path, SystemReason(errno));
  // Checked on the open descriptor, so the answer concerns the very file that is read below.
  if (!S_ISREG(status.st_mode)) return FileError("read", path, "not a regular file");

  std::string bytes;
  // The size is only a hint for the allocation; the loop reads until end of file, even if the file
  // has grown.
  if (status.st_size > 0) bytes.reserve(static_cast<size_t>(status.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileError("read", path, SystemReason(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}
