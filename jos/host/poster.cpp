// The poster folder: a folder of the module's own in a shared /tmp, where
// any process may plant a link. It is opened once per use without following
// a link and checked on that descriptor; every file is made, renamed and
// removed inside it with the *at calls on that descriptor, so a folder
// swapped for a link between the check and the use changes nothing.
// (statx rather than fstat: fstat's symbol is newer than a box's C library.)
//
// The interpreter's header comes first, as it asks: it sets the 64-bit file
// interface, without which a 32-bit box's readdir fails on a file system
// whose directory offsets or inode numbers need more than 32 bits.
#include <Python.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jos/core/details.hpp"
#include "jos/host/host.hpp"

namespace jos::host {

namespace {

std::string Reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

bool StatAt(int dir, const char* name, int flags, struct statx& out) {
  return ::statx(dir, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE | STATX_MTIME, &out) == 0;
}

// A temporary name no one else makes: the process, a count and the clock.
std::string TemporaryName() {
  static std::atomic<unsigned> count{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char name[64];
  std::snprintf(name, sizeof name, ".part-%ld-%u-%llx", static_cast<long>(::getpid()), count++,
                static_cast<unsigned long long>(now));
  return name;
}

}  // namespace

PosterFolder::~PosterFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool PosterFolder::Open(const std::string& path, std::string& why) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (path.empty() || path.find('\0') != std::string::npos) {
    why = "it is no path";
    return false;
  }
  // Without its last '/' (a path that ends in one has its final link
  // followed whatever the flags say).
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  int fd = ::open(folder.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      why = Reason("it cannot be made", errno);
      return false;
    }
    fd = ::open(folder.c_str(), kFlags);
  }
  if (fd < 0) {
    why = errno == ELOOP || errno == ENOTDIR ? "it is a link or not a folder" : Reason("it cannot be opened", errno);
    return false;
  }
  struct statx info;
  if (!StatAt(fd, "", AT_EMPTY_PATH, info)) {
    why = Reason("it cannot be checked", errno);
    ::close(fd);
    return false;
  }
  if (!S_ISDIR(info.stx_mode)) {
    why = "it is not a folder";
  } else if (info.stx_uid != ::geteuid()) {
    why = "it belongs to another user";
  } else if (info.stx_mode & (S_IWGRP | S_IWOTH)) {
    why = "others may write in it";
  } else {
    fd_ = fd;
    path_ = folder;
    return true;
  }
  ::close(fd);
  return false;
}

void PosterFolder::Remove(const std::string& name) {
  if (fd_ >= 0) ::unlinkat(fd_, name.c_str(), 0);
}

bool PosterFolder::Has(const std::string& name) const {
  struct statx info;
  return fd_ >= 0 && StatAt(fd_, name.c_str(), AT_SYMLINK_NOFOLLOW, info) && S_ISREG(info.stx_mode) &&
         info.stx_size > 0;
}

bool PosterFolder::Store(const std::string& name, std::string_view body, std::string& why) {
  if (fd_ < 0) {
    why = "the folder is not open";
    return false;
  }
  const std::string part = TemporaryName();
  const int file = ::openat(fd_, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) {
    why = Reason("it cannot be written", errno);
    return false;
  }
  size_t written = 0;
  int error = 0;
  while (written < body.size()) {
    const ssize_t n = ::write(file, body.data() + written, body.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(file) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(fd_, part.c_str(), fd_, name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(fd_, part.c_str(), 0);
    why = Reason("it cannot be written", error);
    return false;
  }
  RemoveOldest(name);
  return true;
}

void PosterFolder::RemoveOldest(const std::string& kept) {
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<FolderEntry> posters;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Only the posters' own names count: a leftover part, or anything else,
    // is not a poster.
    if (!IsPosterPath("/" + name)) continue;
    // The poster just stored stays, whatever the others' times say (a
    // clock set back would make it the oldest).
    if (name == kept) continue;
    struct statx info;
    if (!StatAt(fd_, name.c_str(), AT_SYMLINK_NOFOLLOW, info)) continue;
    posters.push_back({name, static_cast<long long>(info.stx_mtime.tv_sec) * 1000000000LL + info.stx_mtime.tv_nsec});
  }
  ::closedir(dir);
  for (const std::string& name : OldestBeyond(std::move(posters), kPostersKept - 1)) ::unlinkat(fd_, name.c_str(), 0);
}

}  // namespace jos::host
